/*
 * Tracks how far each mailbox has been fetched, using IMAP UIDs. A UID means something only under
 * the UIDVALIDITY it was given with, so upsert_mailbox drops the saved position when that value
 * changes, and mailbox_resume_uid returns it only when the values agree. upsert_mailbox supplies
 * the id the other functions take, and advance_last_seen_uid moves the position on. Each function
 * takes the store's lock itself, so none may be relied on to act atomically with another.
 */
#include "store/mailboxes.h"

namespace wrenpost::store {

Result<std::int64_t> upsert_mailbox(const Store& store, std::int64_t account_id, std::string_view name,
                                    std::string_view role, std::uint32_t uidvalidity) {
  auto db = store.lock();
  std::optional<std::int64_t> found_id;
  std::int64_t stored_validity = 0;
  {
    // A lookup that fails counts as "no row": the insert below then reports the real trouble.
    auto lookup = db->prepare_cached("SELECT id, uidvalidity FROM mailboxes WHERE account_id = ?1 AND name = ?2");
    if (lookup.ok()) {
      lookup->bind_int(1, account_id).bind_text(2, name);
      if (lookup->step().value_or(false)) {
        found_id = lookup->column_int(0);
        stored_validity = lookup->column_int(1);
      }
    }
  }

  if (found_id) {
    // With 100 and last UID 57 stored, a reported 101 saves 101 and sets the position to 0. Both
    // change in one statement, so the old position is not left beside the new validity.
    if (stored_validity != static_cast<std::int64_t>(uidvalidity)) {
      db::Statement reset = WP_TRY(db->prepare_cached(
          "UPDATE mailboxes SET uidvalidity = ?2, last_seen_uid = 0 WHERE id = ?1"));
      reset.bind_int(1, *found_id).bind_int(2, uidvalidity);
      WP_TRY(reset.run());
    }
    // Written on each call, so a mailbox whose role has changed is corrected even when its
    // UIDVALIDITY is the same.
    db::Statement set_role = WP_TRY(db->prepare_cached("UPDATE mailboxes SET role = ?2 WHERE id = ?1"));
    set_role.bind_int(1, *found_id).bind_text(2, role);
    WP_TRY(set_role.run());
    return *found_id;
  }

  db::Statement insert = WP_TRY(db->prepare_cached(
      "INSERT INTO mailboxes(account_id, name, role, uidvalidity) VALUES (?1, ?2, ?3, ?4)"));
  insert.bind_int(1, account_id).bind_text(2, name).bind_text(3, role).bind_int(4, uidvalidity);
  WP_TRY(insert.run());
  return db->last_insert_rowid();
}

Result<std::optional<std::uint32_t>> mailbox_resume_uid(const Store& store, std::int64_t mailbox_id,
                                                        std::uint32_t uidvalidity) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("SELECT uidvalidity, last_seen_uid FROM mailboxes WHERE id = ?1"));
  stmt.bind_int(1, mailbox_id);
  // An unknown mailbox is an error, unlike a known one with no usable position, which gives an
  // empty optional.
  if (!WP_TRY(stmt.step())) return Error("query returned no rows");
  std::int64_t stored_validity = stmt.column_int(0);
  std::int64_t last_seen = stmt.column_int(1);
  if (last_seen == 0 || stored_validity != static_cast<std::int64_t>(uidvalidity)) {
    return std::optional<std::uint32_t>();
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(last_seen));
}

Result<std::uint32_t> newest_uid(const Store& store, std::int64_t mailbox_id, std::uint32_t uidvalidity) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT max(uid) FROM messages WHERE mailbox_id = ?1 AND uidvalidity = ?2 AND uid IS NOT NULL"));
  stmt.bind_int(1, mailbox_id).bind_int(2, uidvalidity);
  // max() returns one row even when nothing matches, with NULL in it, hence the null check. 0 can
  // stand for "none" because IMAP UIDs start at 1.
  if (!WP_TRY(stmt.step()) || stmt.is_null(0)) return std::uint32_t{0};
  return static_cast<std::uint32_t>(stmt.column_int(0));
}

Result<std::vector<std::uint32_t>> stored_uids_above(const Store& store, std::int64_t mailbox_id,
                                                     std::uint32_t uidvalidity, std::uint32_t after) {
  auto db = store.lock();
  // The bound is exclusive: with 9, 10, 11 and 14 stored, after = 10 gives 11 and 14.
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT uid FROM messages WHERE mailbox_id = ?1 AND uid > ?3 AND uidvalidity = ?2 ORDER BY uid"));
  stmt.bind_int(1, mailbox_id).bind_int(2, uidvalidity).bind_int(3, after);
  std::vector<std::uint32_t> uids;
  while (WP_TRY(stmt.step())) uids.push_back(static_cast<std::uint32_t>(stmt.column_int(0)));
  return uids;
}

// Takes no UIDVALIDITY, so the minimum covers all of the mailbox's stored messages that have a
// UID.
Result<std::uint32_t> oldest_uid(const Store& store, std::int64_t mailbox_id) {
  auto db = store.lock();
  db::Statement stmt =
      WP_TRY(db->prepare_cached("SELECT min(uid) FROM messages WHERE mailbox_id = ?1 AND uid IS NOT NULL"));
  stmt.bind_int(1, mailbox_id);
  if (!WP_TRY(stmt.step()) || stmt.is_null(0)) return std::uint32_t{0};
  return static_cast<std::uint32_t>(stmt.column_int(0));
}

Status advance_last_seen_uid(const Store& store, std::int64_t mailbox_id, std::uint32_t uid) {
  auto db = store.lock();
  // The two-argument max() keeps the position from moving back: with 50 stored, 40 changes nothing
  // and 60 gives 60. An id that matches no row is no error.
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "UPDATE mailboxes SET last_seen_uid = max(last_seen_uid, ?2) WHERE id = ?1"));
  stmt.bind_int(1, mailbox_id).bind_int(2, uid);
  return stmt.run();
}

}  // namespace wrenpost::store
