#include "store/wipe.h"

#include <cstdint>
#include <set>

namespace wrenpost::store {

namespace {

// Each statement commits on its own. FTS5 keeps deleted entries in its segments until they are
// merged, so the index is rebuilt from the (now empty) table to give its pages back before the
// VACUUM. In WAL mode the compacted pages land in the log first; the truncating checkpoint after
// the batch moves them into the file and empties the log, so the space is really returned.
constexpr std::string_view kWipeBatch =
    "DELETE FROM messages_fts;"
    "INSERT INTO messages_fts(messages_fts) VALUES ('rebuild');"
    "DELETE FROM attachments;"
    "DELETE FROM messages;"
    "DELETE FROM chats;"
    "DELETE FROM drafts;"
    "DELETE FROM outbox;"
    "DELETE FROM mailboxes;"
    "DELETE FROM contacts;"
    "DELETE FROM blobs;"
    "DELETE FROM accounts;"
    "DELETE FROM sync_log;"
    "VACUUM;";

Result<std::set<std::int64_t>> account_ids(db::Connection& db) {
  db::Statement stmt = WP_TRY(db.prepare("SELECT id FROM accounts"));
  std::set<std::int64_t> ids;
  while (WP_TRY(stmt.step())) ids.insert(stmt.column_int(0));
  return ids;
}

Status run_wipe(const Store& store, const Store::Lock& db) {
  WP_TRY(db->exec(kWipeBatch));
  return store.checkpoint(db, SQLITE_CHECKPOINT_TRUNCATE);
}

}  // namespace

Status wipe(const Store& store) {
  auto db = store.lock();
  return run_wipe(store, db);
}

Result<WipeOutcome> wipe_listing_accounts(const Store& store) {
  WipeOutcome outcome;
  // Listing and wiping under one hold of the lock: an account added in between would otherwise
  // be wiped without being listed.
  auto db = store.lock();
  std::set<std::int64_t> before = WP_TRY(account_ids(*db));
  outcome.status = run_wipe(store, db);
  std::set<std::int64_t> after;
  if (!outcome.status.ok()) {
    // Accounts go late in the batch; count as removed only those that are gone for sure.
    auto remaining = account_ids(*db);
    after = remaining.ok() ? std::move(remaining).value() : before;
  }
  for (std::int64_t id : before)
    if (!after.contains(id)) outcome.removed_accounts.insert(id);
  return outcome;
}

}  // namespace wrenpost::store
