#pragma once
// The summary a chat row carries for the chat list (message and unread counts, last message time,
// preview and from-me flag, attachments flag, placeholder title), derived again from its messages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

// Title a group chat gets while it has no usable subject; recompute_chat replaces it.
inline constexpr std::string_view kGroupChatPlaceholder = "Групповое обсуждение";
// Characters of the last-message preview.
inline constexpr std::size_t kChatPreviewChars = 160;

// Recomputes the chat's counters from its live messages; deletes the chat when none is left.
// Only live inbox messages that are not drafts count as unread. An empty or placeholder title is
// replaced by the oldest live message's sender name, else its cleaned subject, else its address.
// An unknown chat id fails with "no rows" and writes nothing. Takes the store lock itself.
Status recompute_chat(const Store& store, std::int64_t chat_id);
// The same on a connection the caller holds (inside its transaction).
Status recompute_chat(db::Connection& db, std::int64_t chat_id);

}  // namespace wrenpost::store
