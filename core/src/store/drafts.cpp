/*
 * Saves, lists and deletes drafts in the drafts table. A save starts in save_draft, which takes
 * the time and turns the lists into JSON before any lock is held, and ends in write_draft, which
 * updates the row or inserts a new one under a single lock. list_drafts goes the other way and
 * parses the JSON columns back into lists. The insert and update helpers work on the connection
 * that write_draft has already locked.
 */
#include "store/drafts.h"

#include "util/clock.h"

namespace wrenpost::store {

namespace {

// Parameters 2..10 of both the insert and the update: every field a save writes.
void bind_draft_fields(db::Statement& stmt, const DraftInput& draft, const DraftJson& json,
                       std::string_view updated_at) {
  // Parameter 1 is left to the caller because it differs: the account id for the insert, the draft
  // id for the update. Both SQL texts must keep ?2 to ?10 in this same order.
  stmt.bind_opt_int(2, draft.chat_id)
      .bind_opt_text(3, draft.in_reply_to)
      .bind_text(4, json.references)
      .bind_text(5, draft.subject)
      .bind_text(6, draft.body_text)
      .bind_text(7, json.to)
      .bind_text(8, json.cc)
      .bind_text(9, json.bcc)
      .bind_text(10, updated_at);
}

Result<std::int64_t> insert_draft(db::Connection& db, const DraftInput& draft, const DraftJson& json,
                                  std::string_view updated_at) {
  db::Statement stmt = WP_TRY(db.prepare_cached(
      "INSERT INTO drafts(account_id, chat_id, in_reply_to, references_json, subject, body_text, "
      "to_json, cc_json, bcc_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
  stmt.bind_int(1, draft.account_id);
  bind_draft_fields(stmt, draft, json, updated_at);
  WP_TRY(stmt.run());
  // Belongs to the connection's latest insert, so it is read before the caller gives up the lock.
  return db.last_insert_rowid();
}

// Rows changed: 0 when no draft has that id.
Result<std::int64_t> update_draft(db::Connection& db, std::int64_t draft_id, const DraftInput& draft,
                                  const DraftJson& json, std::string_view updated_at) {
  // account_id is not in the SET list, so draft.account_id has no effect here.
  db::Statement stmt = WP_TRY(db.prepare_cached(
      "UPDATE drafts SET chat_id = ?2, in_reply_to = ?3, references_json = ?4, subject = ?5, body_text = ?6, "
      "to_json = ?7, cc_json = ?8, bcc_json = ?9, updated_at = ?10 WHERE id = ?1"));
  stmt.bind_int(1, draft_id);
  bind_draft_fields(stmt, draft, json, updated_at);
  WP_TRY(stmt.run());
  // SQLite counts matched rows even when the values stay the same, so saving an unchanged draft
  // still gives 1.
  return db.changes();
}

// Keeps one unreadable list from failing the whole listing.
template <typename T>
std::vector<T> list_or_empty(Result<std::vector<T>> parsed) {
  return parsed.ok() ? std::move(parsed).value() : std::vector<T>();
}

}  // namespace

Result<std::int64_t> save_draft(const Store& store, std::optional<std::int64_t> draft_id, const DraftInput& draft) {
  std::string updated_at = util::now_rfc3339_millis();
  DraftJson json;
  json.to = model::serialize_address_list(draft.to);
  json.cc = model::serialize_address_list(draft.cc);
  json.bcc = model::serialize_address_list(draft.bcc);
  json.references = model::serialize_string_list(draft.references);
  return write_draft(store, draft_id, draft, json, updated_at);
}

Result<std::int64_t> write_draft(const Store& store, std::optional<std::int64_t> draft_id, const DraftInput& draft,
                                 const DraftJson& json, std::string_view updated_at) {
  // Held across the update and the fallback insert. If id 7 is gone, the update changes 0 rows and
  // the insert may return 12, so the caller must go on with the returned id.
  auto db = store.lock();
  if (draft_id) {
    std::int64_t changed = WP_TRY(update_draft(*db, *draft_id, draft, json, updated_at));
    if (changed > 0) return *draft_id;
    // The draft was deleted (or sent) while the composer still held its id: keep the text as a
    // new draft rather than report a save that stored nothing.
  }
  return insert_draft(*db, draft, json, updated_at);
}

Result<std::vector<DraftDto>> list_drafts(const Store& store, std::optional<std::int64_t> account_id) {
  auto db = store.lock();
  // A null ?1 makes the condition true for every row. The order compares updated_at as text, so
  // the stamps must share one format.
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT id, account_id, chat_id, in_reply_to, references_json, subject, body_text, to_json, cc_json, "
      "bcc_json, updated_at FROM drafts WHERE (?1 IS NULL OR account_id = ?1) ORDER BY updated_at DESC"));
  stmt.bind_opt_int(1, account_id);
  std::vector<DraftDto> drafts;
  while (WP_TRY(stmt.step())) {
    DraftDto dto;
    // Column numbers start at 0 and follow the SELECT list, so a change there must be matched
    // here.
    dto.id = stmt.column_int(0);
    dto.account_id = stmt.column_int(1);
    dto.chat_id = stmt.column_opt_int(2);
    dto.in_reply_to = stmt.column_opt_text(3);
    dto.references = list_or_empty(model::parse_string_list(stmt.column_text(4)));
    dto.subject = stmt.column_text(5);
    dto.body_text = stmt.column_text(6);
    dto.to = list_or_empty(model::parse_address_list(stmt.column_text(7)));
    dto.cc = list_or_empty(model::parse_address_list(stmt.column_text(8)));
    dto.bcc = list_or_empty(model::parse_address_list(stmt.column_text(9)));
    dto.updated_at = stmt.column_text(10);
    drafts.push_back(std::move(dto));
  }
  return drafts;
}

Status delete_draft(const Store& store, std::int64_t draft_id) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("DELETE FROM drafts WHERE id = ?1"));
  stmt.bind_int(1, draft_id);
  return stmt.run();
}

}  // namespace wrenpost::store
