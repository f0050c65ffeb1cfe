#pragma once
// Emptying the whole database: every account with its mail, chats, drafts, contacts and blob
// rows. Settings stay, and row ids keep counting where they were.
#include <cstdint>
#include <set>

#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

// Deletes every row but the settings, the search index with its storage, then compacts the file.
// Statements commit one by one: a failure stops the batch with the earlier deletions done.
Status wipe(const Store& store);

struct WipeOutcome {
  // The accounts surely gone: all of them, or after a failure those no longer listed.
  std::set<std::int64_t> removed_accounts;
  Status status;  // the wipe's own
};
// wipe() with the accounts it removed, listed under the same hold of the lock. Fails only when
// the accounts cannot be listed before it starts.
Result<WipeOutcome> wipe_listing_accounts(const Store& store);

}  // namespace wrenpost::store
