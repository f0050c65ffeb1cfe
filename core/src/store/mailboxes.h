#pragma once
// Per-folder synchronisation records (`mailboxes` rows): UIDVALIDITY, the last UID seen and the
// oldest UID stored, which make synchronisation incremental and history loading possible.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

// The row of (account, folder name), created when absent. A changed UIDVALIDITY is stored and
// resets the last seen UID to 0; the role always follows the argument. Returns the row id.
Result<std::int64_t> upsert_mailbox(const Store& store, std::int64_t account_id, std::string_view name,
                                    std::string_view role, std::uint32_t uidvalidity);

// The UID to resume after: the last seen UID when it is not 0 and the stored UIDVALIDITY is the
// given one; none otherwise. An unknown mailbox is an error.
Result<std::optional<std::uint32_t>> mailbox_resume_uid(const Store& store, std::int64_t mailbox_id,
                                                        std::uint32_t uidvalidity);

// Highest UID among the mailbox's stored messages of that UIDVALIDITY (deleted ones too); 0 when
// there is none.
Result<std::uint32_t> newest_uid(const Store& store, std::int64_t mailbox_id, std::uint32_t uidvalidity);

// The UIDs above `after` among the mailbox's stored messages of that UIDVALIDITY (deleted ones
// too), ascending.
Result<std::vector<std::uint32_t>> stored_uids_above(const Store& store, std::int64_t mailbox_id,
                                                     std::uint32_t uidvalidity, std::uint32_t after);

// Smallest UID among the mailbox's stored messages (deleted ones too); 0 when there is none.
Result<std::uint32_t> oldest_uid(const Store& store, std::int64_t mailbox_id);

// Raises the last seen UID to `uid`; never lowers it. An unknown mailbox changes nothing.
Status advance_last_seen_uid(const Store& store, std::int64_t mailbox_id, std::uint32_t uid);

}  // namespace wrenpost::store
