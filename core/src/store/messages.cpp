/*
 * Reads pages of letters, attachments and raw sources out of the store, and marks letters deleted.
 * The list functions first get the account's own address, then lock the store, run a cached
 * statement and turn its rows into DTOs through one shared row reader. Pages are selected newest
 * first, so that a limit keeps the latest letters, and are reversed before they are returned. No
 * function here calls another one that locks the store while it holds the lock itself; keep that
 * order when adding steps. WP_TRY passes a failed prepare or step straight to the caller.
 */
#include "store/messages.h"

#include <algorithm>

#include "db/row_reader.h"
#include "store/chat_counters.h"
#include "util/mail_text.h"
#include "util/unicode.h"

namespace wrenpost::store {

namespace {

// The 21 columns every message list selects, in the order read_message expects them.
#define WP_MESSAGE_COLUMNS                                                                          \
  "m.id, m.chat_id, m.account_id, m.from_email, m.from_name, m.to_json, m.cc_json, m.bcc_json, "    \
  "m.subject, m.date, m.body_text, m.body_html, m.hidden_json, m.is_read, m.is_draft, m.is_pending, " \
  "m.has_html, m.message_id_hdr, m.in_reply_to, m.references_json, m.size_bytes"

// A stored list that does not parse counts as empty, so one damaged address column costs its
// recipients but not the letter or the rest of the page.
std::vector<model::Address> addresses_or_empty(const std::string& json) {
  auto parsed = model::parse_address_list(json);
  return parsed.ok() ? std::move(parsed).value() : std::vector<model::Address>{};
}

// Column numbers are zero-based positions in WP_MESSAGE_COLUMNS; a column added or moved there has
// to be moved here too. `own_email` must already be normalised, as chat_account_email returns it,
// because only the sender is normalised here.
MessageDto read_message(db::RowReader& row, const std::string& own_email) {
  MessageDto m;
  m.id = row.integer(0);
  m.chat_id = row.opt_integer(1);
  m.account_id = row.integer(2);
  m.from_email = row.text(3);
  // The empty test keeps an account address that could not be read from matching a letter that has
  // no sender; such a page shows no letter as the user's own.
  m.from_me = !own_email.empty() && util::normalize_email(m.from_email) == own_email;
  m.from_name = row.text(4);
  m.to = addresses_or_empty(row.text(5));
  m.cc = addresses_or_empty(row.text(6));
  m.bcc = addresses_or_empty(row.text(7));
  m.subject = row.text(8);
  m.date = row.text(9);
  m.text = row.text(10);
  m.html = row.opt_text(11);
  // NULL and text that does not parse both leave `hidden` unset, so a reader of the DTO can't tell
  // them apart.
  if (auto hidden_json = row.opt_text(12)) {
    auto hidden = model::parse_hidden_parts(*hidden_json);
    if (hidden.ok()) m.hidden = std::move(hidden).value();
  }
  m.is_read = row.integer(13) != 0;
  m.is_draft = row.integer(14) != 0;
  m.is_outgoing_pending = row.integer(15) != 0;
  m.has_html = row.integer(16) != 0;
  m.message_id_header = row.opt_text(17);
  m.in_reply_to = row.opt_text(18);
  auto references = model::parse_string_list(row.text(19));
  if (references.ok()) m.references = std::move(references).value();
  m.size_bytes = row.integer(20);
  return m;
}

std::vector<MessageDto> read_messages(db::Statement& stmt, std::string_view what, const std::string& own_email) {
  return db::read_rows<MessageDto>(stmt, what, [&](db::RowReader& row) { return read_message(row, own_email); });
}

// Compares the stored text as it is, without case folding: "image/png" passes, "application/pdf"
// does not.
bool looks_like_image(std::string_view content_type) {
  return content_type.size() >= 6 && content_type.substr(0, 6) == "image/";
}

// Follows the column order of the SELECT in list_attachments, which is not the order of the
// table's columns.
AttachmentDto read_attachment(db::RowReader& row) {
  AttachmentDto a;
  a.id = row.integer(0);
  a.message_id = row.integer(1);
  a.filename = row.text(2);
  a.content_type = row.text(3);
  a.size_bytes = row.integer(4);
  a.is_downloaded = row.opt_text(5).has_value();
  a.is_inline = row.integer(6) != 0;
  a.content_id = row.opt_text(7);
  // Either sign is enough: the stored flag covers an image sent under a general type, the type
  // covers a row whose flag is 0.
  a.is_image = row.integer(8) != 0 || looks_like_image(a.content_type);
  return a;
}

}  // namespace

// Locks the store itself, so callers run it before taking their own lock. A failed statement and
// an unknown chat both end in the empty string rather than an error, and the page is still listed.
std::string chat_account_email(const Store& store, std::int64_t chat_id) {
  auto db = store.lock();
  auto stmt = db->prepare_cached(
      "SELECT a.email FROM chats c JOIN accounts a ON a.id = c.account_id WHERE c.id = ?1");
  if (!stmt.ok()) return {};
  stmt->bind_int(1, chat_id);
  auto has_row = stmt->step();
  if (!has_row.ok() || !*has_row) return {};
  return util::normalize_email(stmt->column_text(0));
}

namespace {

// The next page of a conversation is asked for by the date of the oldest letter shown ("before"
// that date), so a full page must not end between letters of one date: the rest of that date,
// which no later page would reach, is added to it. `page` is newest first; `rest_of_date` selects
// the letters of a date (?1) below an id (?2), newest first, beside its own bindings.
void complete_oldest_date(std::vector<MessageDto>& page, std::int64_t limit, db::Statement& rest_of_date,
                          std::string_view what, const std::string& own) {
  // A short page means the letters have run out, so there is nothing to add. The limit test also
  // keeps back() off the empty page that limit 0 gives; a negative limit has already fetched
  // everything.
  if (limit <= 0 || page.size() < static_cast<std::size_t>(limit)) return;
  // With limit 3 and ids 9, 8, 7, where 7 shares its date with 6 and 2, this asks for that date
  // below id 7. Ids 6 and 2 are appended and the page grows to five letters, still newest first.
  rest_of_date.bind_text(1, page.back().date).bind_int(2, page.back().id);
  std::vector<MessageDto> rest = read_messages(rest_of_date, what, own);
  page.insert(page.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
}

}  // namespace

Result<std::vector<MessageDto>> list_chat_messages(const Store& store, std::int64_t chat_id,
                                                   const std::optional<std::string>& before, std::int64_t limit) {
  const std::string own = chat_account_email(store, chat_id);
  auto db = store.lock();
  // A missing `before` is bound as NULL and switches the date condition off, which gives the
  // newest page. The id breaks ties between equal dates, and complete_oldest_date relies on that
  // same order.
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT " WP_MESSAGE_COLUMNS " FROM messages m "
      "WHERE m.chat_id = ?1 AND m.is_deleted = 0 AND (?2 IS NULL OR m.date < ?2) "
      "ORDER BY m.date DESC, m.id DESC LIMIT ?3"));
  stmt.bind_int(1, chat_id).bind_opt_text(2, before).bind_int(3, limit);
  std::vector<MessageDto> messages = read_messages(stmt, "chat_messages", own);
  db::Statement rest = WP_TRY(db->prepare_cached(
      "SELECT " WP_MESSAGE_COLUMNS " FROM messages m "
      "WHERE m.chat_id = ?3 AND m.is_deleted = 0 AND m.date = ?1 AND m.id < ?2 ORDER BY m.id DESC"));
  // Only ?3 is bound here; ?1 and ?2 are left for complete_oldest_date, which knows them once the
  // page is read.
  rest.bind_int(3, chat_id);
  complete_oldest_date(messages, limit, rest, "chat_messages", own);
  // Reversed only after the page is completed, since complete_oldest_date takes the last element
  // as the oldest letter.
  std::reverse(messages.begin(), messages.end());
  return messages;
}

Result<std::vector<MessageDto>> list_peer_messages(const Store& store, std::int64_t chat_id,
                                                   const std::optional<std::string>& before, std::int64_t limit,
                                                   bool include_archived) {
  const std::string own = chat_account_email(store, chat_id);
  auto db = store.lock();
  db::Statement chat = WP_TRY(db->prepare_cached("SELECT account_id, peer_key FROM chats WHERE id = ?1"));
  chat.bind_int(1, chat_id);
  // An unknown chat has no peer key to look for, so the answer is an empty list and not an error.
  if (!WP_TRY(chat.step())) return std::vector<MessageDto>{};
  const std::int64_t account_id = chat.column_int(0);
  const std::string peer_key = chat.column_text(1);
  // Account and key are copied out before the reset, which ends the read on this cached statement
  // while the lock goes on being held.
  chat.reset();

  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT " WP_MESSAGE_COLUMNS " FROM messages m "
      "WHERE m.is_deleted = 0 AND m.chat_id IN "
      "(SELECT id FROM chats WHERE account_id = ?1 AND peer_key = ?2 AND (?3 = 1 OR is_archived = 0)) "
      "AND (?4 IS NULL OR m.date < ?4) ORDER BY m.date DESC, m.id DESC LIMIT ?5"));
  stmt.bind_int(1, account_id).bind_text(2, peer_key).bind_bool(3, include_archived).bind_opt_text(4, before);
  stmt.bind_int(5, limit);
  std::vector<MessageDto> messages = read_messages(stmt, "peer_messages", own);
  // Must keep the same chat and archive conditions as the page query above; otherwise the
  // completed date would hold letters from other chats than the rest of the page.
  db::Statement rest = WP_TRY(db->prepare_cached(
      "SELECT " WP_MESSAGE_COLUMNS " FROM messages m "
      "WHERE m.is_deleted = 0 AND m.chat_id IN "
      "(SELECT id FROM chats WHERE account_id = ?3 AND peer_key = ?4 AND (?5 = 1 OR is_archived = 0)) "
      "AND m.date = ?1 AND m.id < ?2 ORDER BY m.id DESC"));
  rest.bind_int(3, account_id).bind_text(4, peer_key).bind_bool(5, include_archived);
  complete_oldest_date(messages, limit, rest, "peer_messages", own);
  std::reverse(messages.begin(), messages.end());
  return messages;
}

Result<std::vector<MessageDto>> list_messages_around(const Store& store, std::int64_t message_id,
                                                     std::int64_t chat_id, std::int64_t limit) {
  // The inner block gives the lock back before chat_account_email takes it again.
  std::string anchor_date;
  {
    auto db = store.lock();
    db::Statement anchor = WP_TRY(db->prepare_cached(
        "SELECT date FROM messages WHERE id = ?1 AND chat_id = ?2 AND is_deleted = 0"));
    anchor.bind_int(1, message_id).bind_int(2, chat_id);
    if (!WP_TRY(anchor.step())) return std::vector<MessageDto>{};
    anchor_date = anchor.column_text(0);
  }
  const std::string own = chat_account_email(store, chat_id);
  // Limit 5 gives 2 letters up to the anchor's date and 3 after it; limits 1 and 0 both give 1 and
  // 0. The lower bounds also keep a negative limit from reaching SQLite, where it would mean no
  // limit.
  const std::int64_t count_before = std::max<std::int64_t>(limit / 2, 1);
  const std::int64_t count_after = std::max<std::int64_t>(limit - count_before, 0);

  auto db = store.lock();
  // This half takes dates up to and including the anchor's, the second half only later ones, so no
  // letter appears twice. It is read newest first to get the nearest letters, then reversed.
  db::Statement up_to = WP_TRY(db->prepare_cached(
      "SELECT " WP_MESSAGE_COLUMNS " FROM messages m WHERE m.chat_id = ?1 AND m.is_deleted = 0 "
      "AND m.date <= ?2 ORDER BY m.date DESC, m.id DESC LIMIT ?3"));
  up_to.bind_int(1, chat_id).bind_text(2, anchor_date).bind_int(3, count_before);
  std::vector<MessageDto> messages = read_messages(up_to, "messages_around", own);
  std::reverse(messages.begin(), messages.end());
  up_to.reset();

  // Ascending order makes the limit keep the letters closest to the anchor, and they can be
  // appended without another reversal.
  db::Statement after = WP_TRY(db->prepare_cached(
      "SELECT " WP_MESSAGE_COLUMNS " FROM messages m WHERE m.chat_id = ?1 AND m.is_deleted = 0 "
      "AND m.date > ?2 ORDER BY m.date ASC, m.id ASC LIMIT ?3"));
  after.bind_int(1, chat_id).bind_text(2, anchor_date).bind_int(3, count_after);
  for (MessageDto& m : read_messages(after, "messages_around", own)) messages.push_back(std::move(m));
  return messages;
}

Result<std::vector<AttachmentDto>> list_attachments(const Store& store, std::span<const std::int64_t> message_ids) {
  // A statement binds at most a few thousand ids (SQLite refuses more variables than its limit):
  // the ids go in ascending slices, so the pages' rows, each ordered, follow one another in order.
  constexpr std::size_t kIdsPerQuery = 500;
  std::vector<std::int64_t> ids(message_ids.begin(), message_ids.end());
  std::sort(ids.begin(), ids.end());
  // Repeated ids are dropped because copies falling into two slices would return their attachments
  // twice. An empty input skips the loop and gives an empty list.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<AttachmentDto> out;
  auto db = store.lock();
  for (std::size_t first = 0; first < ids.size(); first += kIdsPerQuery) {
    // 1200 different ids make slices of 500, 500 and 200.
    const std::size_t count = std::min(kIdsPerQuery, ids.size() - first);
    // Only "?" placeholders are added to the text; the ids themselves are bound.
    std::string sql =
        "SELECT id, message_id, filename, content_type, size_bytes, blob_hash, is_inline, content_id, is_image "
        "FROM attachments WHERE message_id IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
    sql += ") ORDER BY message_id, part_index";
    // A full slice always has the same text; the last one's varies and is not kept.
    db::Statement stmt = WP_TRY(count == kIdsPerQuery ? db->prepare_cached(sql) : db->prepare(sql));
    // SQLite numbers placeholders from 1, hence i + 1; `first` shifts the index into the current
    // slice.
    for (std::size_t i = 0; i < count; ++i) stmt.bind_int(static_cast<int>(i + 1), ids[first + i]);
    for (AttachmentDto& a : db::read_rows<AttachmentDto>(stmt, "attachments", read_attachment))
      out.push_back(std::move(a));
  }
  return out;
}

Result<std::optional<AttachmentMeta>> attachment_meta(const Store& store, std::int64_t attachment_id) {
  auto db = store.lock();
  db::Statement stmt =
      WP_TRY(db->prepare_cached("SELECT filename, content_type, blob_hash FROM attachments WHERE id = ?1"));
  stmt.bind_int(1, attachment_id);
  // An unknown id gives nothing, while a known attachment without a blob gives a value whose hash
  // is unset.
  if (!WP_TRY(stmt.step())) return std::optional<AttachmentMeta>();
  return std::optional<AttachmentMeta>(
      AttachmentMeta{stmt.column_text(0), stmt.column_text(1), stmt.column_opt_text(2)});
}

Result<std::optional<std::string>> message_raw_hash(const Store& store, std::int64_t message_id) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("SELECT raw_hash FROM messages WHERE id = ?1"));
  stmt.bind_int(1, message_id);
  if (!WP_TRY(stmt.step())) return std::optional<std::string>();
  std::optional<std::string> hash = stmt.column_opt_text(0);
  // A row without a hash is an error, so that callers can tell it from an id that does not exist.
  if (!hash) return Error("у письма нет исходного текста");
  return hash;
}

Result<std::optional<std::string>> message_id_header(const Store& store, std::int64_t message_id) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("SELECT message_id_hdr FROM messages WHERE id = ?1"));
  stmt.bind_int(1, message_id);
  if (!WP_TRY(stmt.step())) return std::optional<std::string>();
  return stmt.column_opt_text(0);
}

std::string raw_headers_of(std::string_view raw) {
  // Whichever blank line comes first: a message written with bare line feeds may carry a CRLF
  // pair deep in its body, which must not pull the body into the headers.
  const std::size_t end = std::min(raw.find("\r\n\r\n"), raw.find("\n\n"));
  // npos is the largest size_t, so min picks whichever separator was found, and gives npos only
  // when both are absent.
  if (end == std::string_view::npos) return std::string(raw);
  return std::string(raw.substr(0, end));
}

Result<std::optional<RawMessage>> raw_message(const Store& store, const blob::BlobStore& blobs,
                                              std::int64_t message_id) {
  std::optional<std::string> hash = WP_TRY(message_raw_hash(store, message_id));
  if (!hash) return std::optional<RawMessage>();
  // No store lock is held by this function while the blob is read. A failed read is returned as an
  // error, not as a missing message.
  std::string bytes = WP_TRY(blobs.read(*hash));
  RawMessage raw;
  // The headers are cut from the repaired text, so both fields hold valid UTF-8.
  raw.raw = util::valid_utf8(bytes);
  raw.headers = raw_headers_of(raw.raw);
  raw.message_id = WP_TRY(message_id_header(store, message_id));
  return std::optional<RawMessage>(std::move(raw));
}

Result<std::optional<std::int64_t>> message_chat(const Store& store, std::int64_t message_id) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("SELECT chat_id FROM messages WHERE id = ?1"));
  stmt.bind_int(1, message_id);
  if (!WP_TRY(stmt.step())) return std::optional<std::int64_t>();
  return stmt.column_opt_int(0);
}

// Only sets the flag the lists filter on; the chat's counters stay as they were until
// recompute_chat runs, which delete_message takes care of. An unknown id matches no row and is no
// error.
Status soft_delete_message(const Store& store, std::int64_t message_id) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("UPDATE messages SET is_deleted = 1 WHERE id = ?1"));
  stmt.bind_int(1, message_id);
  return stmt.run();
}

Status delete_message(const Store& store, std::int64_t message_id) {
  std::optional<std::int64_t> chat_id = WP_TRY(message_chat(store, message_id));
  WP_TRY(soft_delete_message(store, message_id));
  // Runs after the flag is set, so the counters are computed without this letter. A letter that
  // has no chat needs no recount.
  if (chat_id) WP_TRY(recompute_chat(store, *chat_id));
  return {};
}

}  // namespace wrenpost::store
