/*
 * Stores a parsed message with its chat, attachments, search entry and blob references, or
 * refreshes the row when the account already has it. ingest_message looks the message up by its
 * dedup key and hands a known one to refresh_known. For a new one it picks a chat, writes the
 * blobs, and lets insert_message add the rows in one transaction. Contacts and the chat's
 * recomputed state follow after that commit. Helpers that take a Connection rely on the lock their
 * caller holds.
 */
#include "store/ingest.h"

#include "chat/assign.h"
#include "mime/parse.h"
#include "store/chat_counters.h"
#include "store/records.h"
#include "util/clock.h"
#include "util/encoding.h"
#include "util/mail_text.h"
#include "util/unicode.h"

namespace wrenpost::store {

namespace {

bool is_image_type(std::string_view content_type) {
  return content_type.size() >= 6 && content_type.substr(0, 6) == "image/";
}

std::string recipients_of(const mime::ParsedMessage& m) {
  std::string out;
  for (const auto* list : {&m.to, &m.cc}) {
    for (const Address& a : *list) {
      if (!out.empty()) out += ' ';
      out += a.email;
    }
  }
  return out;
}

// With neither part hidden the column becomes NULL rather than an empty record.
std::optional<std::string> hidden_json_of(const HiddenParts& hidden) {
  if (!hidden.signature && !hidden.quote) return std::nullopt;
  return hidden.serialize();
}

// Inside the message's transaction: the planned chat, or the one a racing ingest created first.
Result<std::int64_t> insert_or_select_chat(Connection& db, const NewChat& chat, const std::string& now) {
  // The ON CONFLICT columns must match a unique index on chats, or SQLite refuses the statement.
  static const std::string sql =
      std::string(kInsertChatSql) + " ON CONFLICT(account_id, peer_key, subject_key) DO NOTHING";
  Statement insert = WP_TRY(db.prepare_cached(sql));
  bind_new_chat(insert, chat, now);
  WP_TRY(insert.run());
  // After a conflict, changes() is 0 and last_insert_rowid() still belongs to an earlier insert,
  // so the id must then come from the SELECT on the same three keys.
  if (db.changes() == 1) return db.last_insert_rowid();
  Statement find = WP_TRY(db.prepare_cached(
      "SELECT id FROM chats WHERE account_id = ?1 AND peer_key = ?2 AND subject_key = ?3"));
  find.bind_int(1, chat.account_id).bind_text(2, chat.peer_key).bind_text(3, chat.subject_key);
  if (!WP_TRY(find.step())) return Error("чат не найден после вставки");
  return find.column_int(0);
}

Status add_blob_ref_in(Connection& db, std::string_view hash, std::int64_t size_bytes, const std::string& now) {
  // The first reference creates the row with refcount 1, and later ones only add to it, keeping
  // the first size and creation time. A message with the same attachment twice adds 2.
  Statement stmt = WP_TRY(db.prepare_cached(
      "INSERT INTO blobs(hash, size_bytes, refcount, created_at) VALUES (?1, ?2, 1, ?3) "
      "ON CONFLICT(hash) DO UPDATE SET refcount = refcount + 1"));
  stmt.bind_text(1, hash).bind_int(2, size_bytes).bind_text(3, now);
  return stmt.run();
}

// A chat the stored message already has is kept; only a message without one is assigned here. The
// chat is recomputed after the update so that it sees the new read and deleted flags.
Result<IngestResult> refresh_known(const Store& store, const IngestInput& input, const KnownMessage& known) {
  std::int64_t chat_id = 0;
  if (known.chat_id) {
    chat_id = *known.chat_id;
  } else {
    chat_id = WP_TRY(chat::assign_chat(
        store, chat::ChatCandidate::from_parsed(input.account_id, input.own_email, input.message,
                                                input.folder_role, input.is_draft)));
  }
  WP_TRY(update_ingested_message(store, known.id, input, chat_id, input.message.is_bulk));
  WP_TRY(recompute_chat(store, chat_id));
  return IngestResult{known.id, chat_id, false};
}

}  // namespace

std::string dedup_key_of(const mime::ParsedMessage& message, std::string_view raw) {
  if (message.message_id && !message.message_id->empty()) return "mid:" + util::to_lower(*message.message_id);
  return "hash:" + (message.raw_hash.empty() ? util::sha256_hex(raw) : message.raw_hash);
}

// Two levels of result: an error means the query failed, an empty optional means the account has
// no such message. The chat id inside a found one may itself be null.
Result<std::optional<KnownMessage>> find_by_dedup_key(const Store& store, std::int64_t account_id,
                                                      std::string_view dedup_key) {
  auto db = store.lock();
  Statement stmt =
      WP_TRY(db->prepare_cached("SELECT id, chat_id FROM messages WHERE account_id = ?1 AND dedup_key = ?2"));
  stmt.bind_int(1, account_id).bind_text(2, dedup_key);
  if (!WP_TRY(stmt.step())) return std::optional<KnownMessage>();
  return std::optional<KnownMessage>(KnownMessage{stmt.column_int(0), stmt.column_opt_int(1)});
}

Status update_ingested_message(const Store& store, std::int64_t message_id, const IngestInput& input,
                               std::int64_t chat_id, bool is_bulk) {
  auto db = store.lock();
  // coalesce keeps the stored position when the input has none: uid 40 stays 40 if input.uid is
  // empty. The read flag can only be switched on, so an unread copy does not undo a read one.
  // Setting is_deleted to 0 brings back a message that was marked deleted.
  Statement stmt = WP_TRY(db->prepare_cached(
      "UPDATE messages SET uid = coalesce(?2, uid), mailbox_id = coalesce(?3, mailbox_id), "
      "uidvalidity = coalesce(?4, uidvalidity), is_read = CASE WHEN ?5 <> 0 THEN 1 ELSE is_read END, "
      "chat_id = ?6, is_deleted = 0, is_bulk = ?7 WHERE id = ?1"));
  stmt.bind_int(1, message_id)
      .bind_opt_int(2, input.uid)
      .bind_opt_int(3, input.mailbox_id)
      .bind_opt_int(4, input.uidvalidity)
      .bind_bool(5, input.is_read)
      .bind_int(6, chat_id)
      .bind_bool(7, is_bulk);
  return stmt.run();
}

// Takes the lock itself; code already holding the connection, such as insert_message, uses
// add_blob_ref_in.
Status add_blob_ref(const Store& store, std::string_view hash, std::int64_t size_bytes) {
  auto db = store.lock();
  return add_blob_ref_in(*db, hash, size_bytes, util::now_rfc3339_millis());
}

Result<std::pair<std::int64_t, std::int64_t>> insert_message(const Store& store, const NewMessageRow& row,
                                                             const std::vector<NewAttachmentRow>& attachments,
                                                             const SearchEntry& search) {
  // One timestamp serves the chat, the blobs and the message, so rows written together carry the
  // same time.
  const std::string now = util::now_rfc3339_millis();
  auto db = store.lock();
  // Everything down to commit stands or falls together: a failure midway leaves no message, no new
  // chat and no raised blob counts.
  Transaction tx = WP_TRY(db->begin());

  // new_chat is read only when no existing chat was chosen. The chat must come first because the
  // message row needs its id.
  const std::int64_t chat_id = row.chat_id ? *row.chat_id : WP_TRY(insert_or_select_chat(*db, row.new_chat, now));

  // There are 33 columns but 31 parameters: internal_date is a literal NULL, and ?26 fills both
  // raw_hash and header_hash. Parameter numbers therefore stop matching column positions after
  // date, which matters when adding a column.
  Statement message = WP_TRY(db->prepare_cached(
      "INSERT INTO messages(account_id, mailbox_id, uid, uidvalidity, message_id_hdr, in_reply_to, "
      "references_json, subject, subject_key, from_name, from_email, to_json, cc_json, bcc_json, "
      "reply_to_json, date, internal_date, size_bytes, is_read, is_draft, has_html, attachment_count, "
      "snippet, body_text, body_html, hidden_json, raw_hash, header_hash, chat_id, folder_role, is_bulk, "
      "fetched_at, dedup_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16, NULL, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?26, ?27, ?28, ?29, ?30, ?31)"));
  message.bind_int(1, row.account_id)
      .bind_opt_int(2, row.mailbox_id)
      .bind_opt_int(3, row.uid)
      .bind_opt_int(4, row.uidvalidity)
      .bind_opt_text(5, row.message_id_hdr)
      .bind_opt_text(6, row.in_reply_to)
      .bind_text(7, row.references_json)
      .bind_text(8, row.subject)
      .bind_text(9, row.subject_key)
      .bind_text(10, row.from_name)
      .bind_text(11, row.from_email)
      .bind_text(12, row.to_json)
      .bind_text(13, row.cc_json)
      .bind_text(14, row.bcc_json)
      .bind_text(15, row.reply_to_json)
      .bind_text(16, row.date)
      .bind_int(17, row.size_bytes)
      .bind_bool(18, row.is_read)
      .bind_bool(19, row.is_draft)
      .bind_bool(20, row.has_html)
      .bind_int(21, row.attachment_count)
      .bind_text(22, row.snippet)
      .bind_text(23, row.body_text)
      .bind_opt_text(24, row.body_html)
      .bind_opt_text(25, row.hidden_json)
      .bind_text(26, row.raw_hash)
      .bind_int(27, chat_id)
      .bind_text(28, row.folder_role)
      .bind_bool(29, row.is_bulk)
      .bind_text(30, now)
      .bind_text(31, row.dedup_key);
  WP_TRY(message.run());
  // Must be read before the inserts below, each of which can change the connection's last row id.
  const std::int64_t message_id = db->last_insert_rowid();

  // The raw message's reference belongs to the message: it goes if the message does not stay.
  WP_TRY(add_blob_ref_in(*db, row.raw_hash, row.size_bytes, now));

  // part_index is the position in this list, from 0, so the order of the vector is what gets
  // stored.
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const NewAttachmentRow& a = attachments[i];
    WP_TRY(add_blob_ref_in(*db, a.blob_hash, a.size_bytes, now));
    Statement attachment = WP_TRY(db->prepare_cached(
        "INSERT INTO attachments(message_id, part_index, filename, content_type, size_bytes, blob_hash, "
        "content_id, is_inline, is_image) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    attachment.bind_int(1, message_id)
        .bind_int(2, static_cast<std::int64_t>(i))
        .bind_text(3, a.filename)
        .bind_text(4, a.content_type)
        .bind_int(5, a.size_bytes)
        .bind_text(6, a.blob_hash)
        .bind_opt_text(7, a.content_id)
        .bind_bool(8, a.is_inline)
        .bind_bool(9, is_image_type(a.content_type));
    WP_TRY(attachment.run());
  }

  // The search row uses the message id as its rowid, so a search hit leads straight to its
  // message.
  Statement fts = WP_TRY(db->prepare_cached(
      "INSERT INTO messages_fts(rowid, subject, body, from_name, recipients) VALUES (?1, ?2, ?3, ?4, ?5)"));
  fts.bind_int(1, message_id)
      .bind_text(2, search.subject)
      .bind_text(3, search.body)
      .bind_text(4, search.from_name)
      .bind_text(5, search.recipients);
  WP_TRY(fts.run());

  WP_TRY(tx.commit());
  return std::make_pair(message_id, chat_id);
}

Result<IngestResult> ingest_message(const Store& store, const blob::BlobStore& blobs, const IngestInput& input) {
  const mime::ParsedMessage& m = input.message;
  const std::string dedup_key = dedup_key_of(m, input.raw);
  // Checked before any blob is written or chat planned, so a repeated message adds no blob
  // references.
  if (auto known = WP_TRY(find_by_dedup_key(store, input.account_id, dedup_key))) {
    return refresh_known(store, input, *known);
  }

  NewMessageRow row;
  if (input.chat_id) {
    row.chat_id = input.chat_id;
  } else {
    // The choice is either an existing chat or the data for a new one. The new chat is inserted
    // later, inside insert_message's transaction, so a failure before then leaves no empty chat
    // behind.
    chat::ChatChoice choice = WP_TRY(chat::choose_chat(
        store, chat::ChatCandidate::from_parsed(input.account_id, input.own_email, m, input.folder_role,
                                                input.is_draft)));
    row.chat_id = choice.existing;
    row.new_chat = std::move(choice.create);
  }

  // Blob files are written without the connection lock; a file left by a failed ingest is
  // harmless (content-addressed, written again or reused by the next ingest).
  row.raw_hash = WP_TRY(blobs.put(input.raw));
  std::vector<NewAttachmentRow> attachments;
  attachments.reserve(m.attachments.size());
  // Files are written before the rows that name them, so a committed attachment does not refer to
  // a blob still to be stored.
  for (const mime::ParsedAttachment& a : m.attachments) {
    NewAttachmentRow out;
    out.blob_hash = WP_TRY(blobs.put(a.data));
    out.filename = a.filename;
    out.content_type = a.content_type;
    out.size_bytes = static_cast<std::int64_t>(a.data.size());
    out.content_id = a.content_id;
    out.is_inline = a.is_inline;
    attachments.push_back(std::move(out));
  }

  // The snippet and the search entry use this text, while the row keeps the parser's own body_text
  // and body_html.
  const std::string body = mime::body_text_of(m);
  row.account_id = input.account_id;
  row.mailbox_id = input.mailbox_id;
  row.uid = input.uid;
  row.uidvalidity = input.uidvalidity;
  row.message_id_hdr = m.message_id;
  row.in_reply_to = m.in_reply_to;
  row.references_json = serialize_string_list(m.references);
  row.subject = m.subject;
  row.subject_key = m.subject_key;
  row.from_name = m.from_name;
  row.from_email = m.from_email;
  row.to_json = serialize_address_list(m.to);
  row.cc_json = serialize_address_list(m.cc);
  row.bcc_json = serialize_address_list(m.bcc);
  row.reply_to_json = serialize_address_list(m.reply_to);
  row.date = m.date;
  // insert_message also uses this as the size of the raw blob, so it must be the byte count of
  // input.raw.
  row.size_bytes = static_cast<std::int64_t>(input.raw.size());
  row.is_read = input.is_read;
  row.is_draft = input.is_draft;
  row.has_html = m.body_html.has_value();
  row.attachment_count = static_cast<std::int64_t>(m.attachments.size());
  row.snippet = util::preview_text(body, kMessageSnippetChars);
  row.body_text = m.body_text;
  row.body_html = m.body_html;
  row.hidden_json = hidden_json_of(m.hidden);
  row.folder_role = input.folder_role;
  row.is_bulk = m.is_bulk;
  row.dedup_key = dedup_key;

  SearchEntry search{m.subject, body, m.from_name, recipients_of(m)};
  const auto [message_id, chat_id] = WP_TRY(insert_message(store, row, attachments, search));

  // Contacts are counted only for a newly inserted message, so fetching it again does not count
  // its people twice. Cc and Bcc addresses are not recorded.
  WP_TRY(chat::upsert_contact(store, m.from_email, m.from_name));
  for (const Address& to : m.to) WP_TRY(chat::upsert_contact(store, to.email, to.name.value_or("")));
  // Comes after the insert so that the new row is part of what the chat is recomputed from.
  WP_TRY(recompute_chat(store, chat_id));
  return IngestResult{message_id, chat_id, true};
}

}  // namespace wrenpost::store
