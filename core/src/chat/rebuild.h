#pragma once
// Regrouping: throw every chat away and assign all stored messages again, oldest first, so a
// reply meets its parent already placed and a chat is created by its oldest message.
#include <cstdint>
#include <string_view>

#include "chat/assign.h"
#include "store/chats.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::chat {

// The candidate of a stored message. Stored JSON lists that do not read count as empty.
ChatCandidate candidate_from_row(std::int64_t account_id, std::string_view own_email, const store::GroupingRow& row);

// Every account in turn, each in one transaction: reset its chats, reassign its live messages,
// recompute each chat once. The first error stops the rebuild; accounts already done stay rebuilt,
// and the current one keeps its chats as they were.
Status rebuild_all_chats(const store::Store& store);

}  // namespace wrenpost::chat
