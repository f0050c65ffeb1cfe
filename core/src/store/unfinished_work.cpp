#include "store/unfinished_work.h"

#include "util/clock.h"

namespace wrenpost::store {

Status note_secrets_to_remove(db::Connection& db, std::int64_t account_id) {
  db::Statement stmt = WP_TRY(db.prepare_cached("INSERT OR IGNORE INTO deleted_account_secrets(account_id) VALUES (?1)"));
  stmt.bind_int(1, account_id);
  return stmt.run();
}

Result<std::vector<std::int64_t>> deleted_accounts_with_secrets(const Store& store) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT account_id FROM deleted_account_secrets WHERE account_id NOT IN (SELECT id FROM accounts) "
      "ORDER BY account_id"));
  std::vector<std::int64_t> ids;
  while (WP_TRY(stmt.step())) ids.push_back(stmt.column_int(0));
  return ids;
}

Status forget_secrets_to_remove(const Store& store, std::int64_t account_id) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("DELETE FROM deleted_account_secrets WHERE account_id = ?1"));
  stmt.bind_int(1, account_id);
  return stmt.run();
}

namespace {
constexpr std::string_view kWipeJob = "wipe";
}

Status note_wipe_begun(db::Connection& db) {
  db::Statement stmt = WP_TRY(db.prepare_cached("INSERT OR REPLACE INTO unfinished_jobs(job, started_at) VALUES (?1, ?2)"));
  stmt.bind_text(1, kWipeJob).bind_text(2, util::now_rfc3339_millis());
  return stmt.run();
}

Result<bool> wipe_unfinished(const Store& store) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("SELECT 1 FROM unfinished_jobs WHERE job = ?1"));
  stmt.bind_text(1, kWipeJob);
  return stmt.step();
}

Status end_wipe(const Store& store) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("DELETE FROM unfinished_jobs WHERE job = ?1"));
  stmt.bind_text(1, kWipeJob);
  return stmt.run();
}

namespace {

Result<std::unordered_set<std::string>> names_of(const Store& store, const char* sql) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare(sql));
  std::unordered_set<std::string> names;
  while (WP_TRY(stmt.step())) names.insert(stmt.column_text(0));
  return names;
}

}  // namespace

Result<std::unordered_set<std::string>> counted_blob_names(const Store& store) {
  return names_of(store, "SELECT hash FROM blobs");
}

Result<std::unordered_set<std::string>> blob_names_in_message_rows(const Store& store) {
  return names_of(store,
                  "SELECT raw_hash FROM messages WHERE raw_hash IS NOT NULL "
                  "UNION SELECT blob_hash FROM attachments WHERE blob_hash IS NOT NULL");
}

}  // namespace wrenpost::store
