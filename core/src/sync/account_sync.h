#pragma once
// One synchronisation run of an account: log in once, visit its folders (named or discovered),
// fetch new mail after each folder's cursor (or, in history mode, a window below the oldest
// stored UID), and keep the account's state and the folders' cursors in the store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "sync/sync_types.h"
#include "util/error.h"

namespace wrenpost::sync {

// New UIDs of a folder to fetch in this run, each group one fetch-and-store pass, newest group
// first. Without a resume point only the newest `limit` (30 at most outside the inbox) are taken:
// older mail is history. With one, every UID above it is taken, in groups of `limit`, so nothing
// above the cursor is ever left behind.
std::vector<std::vector<std::uint32_t>> select_new_uids(std::vector<std::uint32_t> found,
                                                        std::optional<std::uint32_t> resume_after,
                                                        std::uint32_t limit, const std::string& role);

// Where the cursor may move after the passes over `selected`: the highest selected UID, but
// below the lowest UID that was not fetched. None when it may not move.
std::optional<std::uint32_t> cursor_after(const std::vector<std::uint32_t>& selected,
                                          const std::vector<std::uint32_t>& not_fetched);

// (lower, upper) of the history window below `oldest`; none when there is nothing older.
std::optional<std::pair<std::uint32_t, std::uint32_t>> history_window(std::uint32_t oldest, std::uint32_t limit);

asio::awaitable<Result<SyncStats>> sync_account_folders(SyncOptions options, const SyncContext& context,
                                                        std::int64_t account_id, ProgressSender progress);

}  // namespace wrenpost::sync
