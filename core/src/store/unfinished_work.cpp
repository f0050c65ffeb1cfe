/*
 * Keeps database rows about work that may be cut short, so that a later run can find and finish
 * it: secrets of deleted accounts, a wipe, and letters in flight. A row is written when the work
 * begins and deleted when it ends; what is still there is what remains to do. Functions given a
 * connection run under the caller's lock, the others take the store's lock themselves and must not
 * be called with it held. The last two functions gather blob names from different tables.
 */
#include "store/unfinished_work.h"

#include "util/clock.h"

namespace wrenpost::store {

Status note_secrets_to_remove(db::Connection& db, std::int64_t account_id) {
  db::Statement stmt = WP_TRY(db.prepare_cached("INSERT OR IGNORE INTO deleted_account_secrets(account_id) VALUES (?1)"));
  stmt.bind_int(1, account_id);
  return stmt.run();
}

// An account still present in accounts is left out: with notes for 3 and 5 and a live account 5,
// only 3 is returned.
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
  // The row itself is the answer: a row gives true, none gives false, and a failed read stays an
  // error rather than passing for "no wipe".
  return stmt.step();
}

Status end_wipe(const Store& store) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("DELETE FROM unfinished_jobs WHERE job = ?1"));
  stmt.bind_text(1, kWipeJob);
  return stmt.run();
}

Result<std::int64_t> add_letter_in_flight(const Store& store, std::int64_t account_id, std::string_view raw_hash) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "INSERT INTO letters_in_flight(account_id, raw_hash, created_at) VALUES (?1, ?2, ?3)"));
  stmt.bind_int(1, account_id).bind_text(2, raw_hash).bind_text(3, util::now_rfc3339_millis());
  WP_TRY(stmt.run());
  // Read under the lock that covered the insert, so no other insert on this connection can change
  // the id in between.
  return db->last_insert_rowid();
}

Status mark_letter_accepted(const Store& store, std::int64_t letter_id) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("UPDATE letters_in_flight SET accepted = 1 WHERE id = ?1"));
  stmt.bind_int(1, letter_id);
  return stmt.run();
}

Result<std::vector<LetterInFlight>> letters_in_flight(const Store& store) {
  auto db = store.lock();
  db::Statement stmt =
      WP_TRY(db->prepare_cached("SELECT id, account_id, raw_hash, accepted FROM letters_in_flight ORDER BY id"));
  std::vector<LetterInFlight> letters;
  while (WP_TRY(stmt.step()))
    letters.push_back({stmt.column_int(0), stmt.column_int(1), stmt.column_text(2), stmt.column_int(3) != 0});
  return letters;
}

// Gives back the hash only when nothing names it any more. If letters 4 and 7 share a hash,
// removing 4 returns nullopt because 7 still names it; removing 7 then returns the hash, unless
// blobs has a row for it. An unknown id also gives nullopt.
Result<std::optional<std::string>> remove_letter_in_flight(const Store& store, std::int64_t letter_id) {
  auto db = store.lock();
  auto tx = WP_TRY(db->begin());
  db::Statement find = WP_TRY(db->prepare_cached("SELECT raw_hash FROM letters_in_flight WHERE id = ?1"));
  find.bind_int(1, letter_id);
  if (!WP_TRY(find.step())) return std::optional<std::string>();
  const std::string hash = find.column_text(0);
  find.reset();
  db::Statement remove = WP_TRY(db->prepare_cached("DELETE FROM letters_in_flight WHERE id = ?1"));
  remove.bind_int(1, letter_id);
  WP_TRY(remove.run());
  // Asked after the delete and in the same transaction, so the removed letter's own row does not
  // count as a name.
  db::Statement named = WP_TRY(db->prepare_cached(
      "SELECT EXISTS (SELECT 1 FROM blobs WHERE hash = ?1) OR EXISTS (SELECT 1 FROM letters_in_flight WHERE raw_hash = ?1)"));
  named.bind_text(1, hash);
  const bool still_named = WP_TRY(named.step()) && named.column_int(0) != 0;
  // A statement left on its row would hold SQLite's read open past the commit.
  named.reset();
  WP_TRY(tx.commit());
  if (still_named) return std::optional<std::string>();
  return std::optional<std::string>(hash);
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

// Letters in flight are included because their raw hash may have no row in blobs yet.
Result<std::unordered_set<std::string>> counted_blob_names(const Store& store) {
  return names_of(store, "SELECT hash FROM blobs UNION SELECT raw_hash FROM letters_in_flight");
}

// Read from the messages and attachments themselves, without relying on the blobs table. NULL
// means no blob, so it is filtered out before it could become a name.
Result<std::unordered_set<std::string>> blob_names_in_message_rows(const Store& store) {
  return names_of(store,
                  "SELECT raw_hash FROM messages WHERE raw_hash IS NOT NULL "
                  "UNION SELECT blob_hash FROM attachments WHERE blob_hash IS NOT NULL");
}

}  // namespace wrenpost::store
