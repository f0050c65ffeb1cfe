#include "store/wipe.h"

#include "store/unfinished_work.h"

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
    "DELETE FROM letters_in_flight;"
    "DELETE FROM mailboxes;"
    "DELETE FROM contacts;"
    "DELETE FROM blobs;"
    "DELETE FROM accounts;"
    "DELETE FROM sync_log;"
    "VACUUM;";

Status run_wipe(const Store& store, const Store::Lock& db) {
  WP_TRY(db->exec(kWipeBatch));
  return store.checkpoint(db, SQLITE_CHECKPOINT_TRUNCATE);
}

}  // namespace

Status wipe(const Store& store) {
  auto db = store.lock();
  return run_wipe(store, db);
}

Status wipe_noting_secrets(const Store& store) {
  // Noting and wiping under one hold of the lock: an account added in between would otherwise be
  // wiped without its secrets noted.
  auto db = store.lock();
  {
    auto tx = WP_TRY(db->begin());
    WP_TRY(note_wipe_begun(*db));
    WP_TRY(db->exec("INSERT OR IGNORE INTO deleted_account_secrets(account_id) SELECT id FROM accounts"));
    WP_TRY(tx.commit());
  }
  return run_wipe(store, db);
}

}  // namespace wrenpost::store
