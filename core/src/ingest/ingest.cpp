#include "ingest/ingest.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

#include "chat/assign.h"
#include "db/sqlite.h"
#include "mime/parse.h"
#include "store/chat_counters.h"
#include "store/chats.h"
#include "model/records.h"
#include "util/clock.h"
#include "util/encoding.h"
#include "util/mail_text.h"
#include "util/unicode.h"

namespace wrenpost::ingest {

// The statements of a new message's rows are the store's own vocabulary.
using db::Connection;
using db::Statement;
using db::Transaction;
using store::NewChat;
using store::Store;

namespace {

bool is_image_type(std::string_view content_type) {
  return content_type.size() >= 6 && content_type.substr(0, 6) == "image/";
}

std::string recipients_of(const mime::ParsedMessage& m) {
  std::string out;
  for (const auto* list : {&m.to, &m.cc}) {
    for (const model::Address& a : *list) {
      if (!out.empty()) out += ' ';
      out += a.email;
    }
  }
  return out;
}

std::optional<std::string> hidden_json_of(const model::HiddenParts& hidden) {
  if (!hidden.signature && !hidden.quote) return std::nullopt;
  return hidden.serialize();
}

// Inside the message's transaction: the planned chat, or the one a racing ingest created first.
Result<std::int64_t> insert_or_select_chat(Connection& db, const NewChat& chat, const std::string& now) {
  static const std::string sql =
      std::string(store::kInsertChatSql) + " ON CONFLICT(account_id, peer_key, subject_key) DO NOTHING";
  Statement insert = WP_TRY(db.prepare_cached(sql));
  bind_new_chat(insert, chat, now);
  WP_TRY(insert.run());
  if (db.changes() == 1) return db.last_insert_rowid();
  std::optional<std::int64_t> existing = WP_TRY(store::find_chat(db, chat.account_id, chat.peer_key, chat.subject_key));
  if (!existing) return Error("чат не найден после вставки");
  return *existing;
}

Status add_blob_ref_in(Connection& db, std::string_view hash, std::int64_t size_bytes, const std::string& now) {
  Statement stmt = WP_TRY(db.prepare_cached(
      "INSERT INTO blobs(hash, size_bytes, refcount, created_at) VALUES (?1, ?2, 1, ?3) "
      "ON CONFLICT(hash) DO UPDATE SET refcount = refcount + 1"));
  stmt.bind_text(1, hash).bind_int(2, size_bytes).bind_text(3, now);
  return stmt.run();
}

}  // namespace

std::string dedup_key_of(const mime::ParsedMessage& message, std::string_view raw) {
  if (message.message_id && !message.message_id->empty()) return "mid:" + util::to_lower(*message.message_id);
  return "hash:" + (message.raw_hash.empty() ? util::sha256_hex(raw) : message.raw_hash);
}

namespace {

std::string key_of(const IngestInput& input) {
  const mime::ParsedMessage& m = input.message;
  // With its blobs stored the raw bytes may be gone: the raw blob's name is their hash.
  if (input.stored_blobs && m.raw_hash.empty() && !(m.message_id && !m.message_id->empty()))
    return "hash:" + input.stored_blobs->raw.name;
  return dedup_key_of(m, input.raw);
}

Result<std::optional<KnownMessage>> find_known(Connection& db, std::int64_t account_id, std::string_view dedup_key) {
  // The dedup index only holds non-empty keys: the planner uses it only when the query says so.
  Statement stmt = WP_TRY(db.prepare_cached(
      "SELECT id, chat_id FROM messages WHERE account_id = ?1 AND dedup_key = ?2 AND dedup_key <> ''"));
  stmt.bind_int(1, account_id).bind_text(2, dedup_key);
  if (!WP_TRY(stmt.step())) return std::optional<KnownMessage>();
  return std::optional<KnownMessage>(KnownMessage{stmt.column_int(0), stmt.column_opt_int(1)});
}

Status update_known(Connection& db, std::int64_t message_id, const IngestInput& input, std::int64_t chat_id,
                    bool is_bulk) {
  Statement stmt = WP_TRY(db.prepare_cached(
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

chat::ChatCandidate candidate_of(const IngestInput& input) {
  return chat::ChatCandidate::from_parsed(input.account_id, input.own_email, input.message, input.folder_role,
                                          input.is_draft);
}

Status insert_search_entry(Connection& db, std::int64_t message_id, const SearchEntry& search) {
  Statement fts = WP_TRY(db.prepare_cached(
      "INSERT INTO messages_fts(rowid, subject, body, from_name, recipients) VALUES (?1, ?2, ?3, ?4, ?5)"));
  fts.bind_int(1, message_id)
      .bind_text(2, search.subject)
      .bind_text(3, search.body)
      .bind_text(4, search.from_name)
      .bind_text(5, search.recipients);
  return fts.run();
}

// Everything of a new message but its search entry.
Result<std::pair<std::int64_t, std::int64_t>> insert_rows(Connection& db, const NewMessageRow& row,
                                                          const std::vector<NewAttachmentRow>& attachments,
                                                          const std::string& now) {
  const std::int64_t chat_id = row.chat_id ? *row.chat_id : WP_TRY(insert_or_select_chat(db, row.new_chat, now));

  // Numbered parameters: binding by name looks each name up among all 31.
  Statement message = WP_TRY(db.prepare_cached(
      "INSERT INTO messages(account_id, mailbox_id, uid, uidvalidity, message_id_hdr, in_reply_to, "
      "references_json, subject, subject_key, from_name, from_email, to_json, cc_json, bcc_json, "
      "reply_to_json, date, internal_date, size_bytes, is_read, is_draft, has_html, attachment_count, "
      "snippet, body_text, body_html, hidden_json, raw_hash, header_hash, chat_id, folder_role, is_bulk, "
      "fetched_at, dedup_key) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
      "?14, ?15, ?16, NULL, ?17, ?18, ?19, ?20, ?21, "
      "?22, ?23, ?24, ?25, ?26, ?26, ?27, ?28, ?29, "
      "?30, ?31)"));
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
  const std::int64_t message_id = db.last_insert_rowid();

  // The raw message's reference belongs to the message: it goes if the message does not stay.
  WP_TRY(add_blob_ref_in(db, row.raw_hash, row.size_bytes, now));

  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const NewAttachmentRow& a = attachments[i];
    WP_TRY(add_blob_ref_in(db, a.blob_hash, a.size_bytes, now));
    Statement attachment = WP_TRY(db.prepare_cached(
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
  return std::make_pair(message_id, chat_id);
}

// Files written before the store step may be an existing file reused, which a removal holding the
// gate alone (a chat or an account deleted, the sweep) can have taken since. Checked under the
// shared gate, a file that is there stays there until the message's rows commit: a message that
// lost one is refused, and its synchronisation fetches it again.
std::optional<Error> missing_stored_file(const blob::BlobStore& blobs, const StoredBlobs& stored) {
  auto check = [&blobs](const StoredBlobs::Blob& blob) -> std::optional<Error> {
    Status held = blobs.holds(blob.name);
    if (held.ok()) return std::nullopt;
    return std::move(held).error().context("файл письма удалён до его сохранения");
  };
  if (auto missing = check(stored.raw)) return missing;
  for (const StoredBlobs::Blob& attachment : stored.attachments)
    if (auto missing = check(attachment)) return missing;
  return std::nullopt;
}

// A new message's rows as far as they depend on the message alone, built before the database is
// locked; the blob names come with its stored blobs.
struct Staged {
  NewMessageRow row;
  std::vector<NewAttachmentRow> attachments;
  SearchEntry search;
  // The search text when the message's own text is blank (its HTML read as text); on the heap, so
  // that `search.body` points into it wherever the staged rows are moved.
  std::unique_ptr<const std::string> text_of_html;
  bool blobs_stored = false;
  std::optional<Error> blob_error;
};

Staged stage(const blob::BlobStore& blobs, const IngestInput& input, std::string dedup_key) {
  const mime::ParsedMessage& m = input.message;
  Staged out;
  // mime::body_text_of answers a text that is not blank with that text itself: viewed, not copied.
  std::string_view body = m.body_text;
  if (util::is_blank(m.body_text)) {
    out.text_of_html = std::make_unique<const std::string>(mime::body_text_of(m));
    body = *out.text_of_html;
  }
  NewMessageRow& row = out.row;
  row.account_id = input.account_id;
  row.mailbox_id = input.mailbox_id;
  row.uid = input.uid;
  row.uidvalidity = input.uidvalidity;
  row.message_id_hdr = m.message_id;
  row.in_reply_to = m.in_reply_to;
  row.references_json = model::serialize_string_list(m.references);
  row.subject = m.subject;
  row.subject_key = m.subject_key;
  row.from_name = m.from_name;
  row.from_email = m.from_email;
  row.to_json = model::serialize_address_list(m.to);
  row.cc_json = model::serialize_address_list(m.cc);
  row.bcc_json = model::serialize_address_list(m.bcc);
  row.reply_to_json = model::serialize_address_list(m.reply_to);
  row.date = m.date;
  const StoredBlobs* stored = input.stored_blobs ? &*input.stored_blobs : nullptr;
  row.size_bytes = stored ? stored->raw.size : static_cast<std::int64_t>(input.raw.size());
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
  row.dedup_key = std::move(dedup_key);

  out.attachments.reserve(m.attachments.size());
  for (const mime::ParsedAttachment& a : m.attachments) {
    out.attachments.push_back(NewAttachmentRow{a.filename, a.content_type, static_cast<std::int64_t>(a.data.size()),
                                               std::string(), a.content_id, a.is_inline});
  }
  out.search = SearchEntry{m.subject, body, m.from_name, recipients_of(m)};
  if (stored) {
    out.blobs_stored = true;
    if (stored->attachments.size() != out.attachments.size()) {
      out.blob_error = Error("блобы вложений не соответствуют письму");
      return out;
    }
    row.raw_hash = stored->raw.name;
    for (std::size_t i = 0; i < out.attachments.size(); ++i) {
      out.attachments[i].blob_hash = stored->attachments[i].name;
      out.attachments[i].size_bytes = stored->attachments[i].size;
    }
    out.blob_error = missing_stored_file(blobs, *stored);
  }
  return out;
}

// The blob contents of the staged messages that still need their files (each raw message and
// attachment body, in order), with the message each belongs to.
struct BlobPlan {
  std::vector<std::string_view> plains;
  std::vector<std::size_t> owner;
};

BlobPlan plan_blobs(std::span<const IngestInput> inputs, const std::vector<std::optional<Staged>>& staged) {
  BlobPlan plan;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!staged[i] || staged[i]->blobs_stored) continue;
    plan.plains.push_back(inputs[i].raw);
    plan.owner.push_back(i);
    for (const mime::ParsedAttachment& a : inputs[i].message.attachments) {
      plan.plains.push_back(a.data);
      plan.owner.push_back(i);
    }
  }
  return plan;
}

// Gives each planned message its blob names, or the first error among its blobs.
void take_names(const std::vector<Result<std::string>>& names, const BlobPlan& plan,
                std::vector<std::optional<Staged>>& staged) {
  std::size_t next = 0;
  while (next < names.size()) {
    Staged& s = *staged[plan.owner[next]];
    const std::size_t parts = 1 + s.attachments.size();
    for (std::size_t part = 0; part < parts; ++part, ++next) {
      const Result<std::string>& name = names[next];
      if (!name.ok()) {
        if (!s.blob_error) s.blob_error = name.error();
        continue;
      }
      (part == 0 ? s.row.raw_hash : s.attachments[part - 1].blob_hash) = *name;
    }
    s.blobs_stored = true;
  }
}

// Writes the blobs of the staged messages (the raw message and each attachment body) in one
// batch and waits for them; a message whose blob failed keeps the error and is not stored.
void store_blobs(const blob::BlobStore& blobs, std::span<const IngestInput> inputs,
                 std::vector<std::optional<Staged>>& staged) {
  const BlobPlan plan = plan_blobs(inputs, staged);
  take_names(blobs.put_batch(plan.plains), plan, staged);
}

// The blob files of a batch's new messages, written and flushed on a thread of their own while
// the rows go in: the rows name the files at once (a name is the hash of the content), and the
// transaction commits only once the files are on the disk (all_stored()), so a crash still
// leaves at most files no row names.
class BlobWriter {
 public:
  BlobWriter(const blob::BlobStore& blobs, std::span<const IngestInput> inputs,
             std::vector<std::optional<Staged>>& staged)
      : plan_(plan_blobs(inputs, staged)) {
    if (plan_.plains.empty()) return;
    batch_ = blobs.prepare(plan_.plains);
    take_names(batch_.results(), plan_, staged);
    auto write = [this, &blobs] {
      blobs.write_prepared(batch_, plan_.plains);
      blobs.flush(batch_);
    };
    try {
      thread_ = std::thread(write);
    } catch (const std::system_error&) {
      write();  // no thread to be had: the files first, as without one
    }
  }
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;
  ~BlobWriter() { wait(); }

  void wait() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the files; a message whose blob failed gets the error. False when one failed.
  bool all_stored(std::vector<std::optional<Staged>>& staged) {
    wait();
    bool stored = true;
    const std::vector<Result<std::string>> names = batch_.results();
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k].ok()) continue;
      Staged& s = *staged[plan_.owner[k]];
      if (!s.blob_error) s.blob_error = names[k].error();
      stored = false;
    }
    return stored;
  }

 private:
  const BlobPlan plan_;
  blob::BlobStore::Unflushed batch_;
  std::thread thread_;
};

// Where the message goes: the chat the caller chose, else assignment on the locked connection.
Status choose_chat_in(Connection& db, const IngestInput& input, NewMessageRow& row) {
  if (input.chat_id) {
    row.chat_id = input.chat_id;
    return {};
  }
  chat::ChatChoice choice = WP_TRY(chat::choose_chat(db, candidate_of(input)));
  row.chat_id = choice.existing;
  row.new_chat = std::move(choice.create);
  return {};
}

// One message inside the batch's transaction (and its own savepoint).
Result<IngestResult> store_one(Connection& db, const blob::BlobStore& blobs, const IngestInput& input,
                               const std::string& dedup_key, std::optional<Staged>& staged, const std::string& now) {
  if (auto known = WP_TRY(find_known(db, input.account_id, dedup_key))) {
    std::int64_t chat_id = 0;
    if (known->chat_id) {
      chat_id = *known->chat_id;
    } else {
      // The chat it gets is made in this savepoint: a failed update takes it away again.
      NewMessageRow placement;
      WP_TRY(choose_chat_in(db, input, placement));
      chat_id = placement.chat_id ? *placement.chat_id : WP_TRY(insert_or_select_chat(db, placement.new_chat, now));
    }
    WP_TRY(update_known(db, known->id, input, chat_id, input.message.is_bulk));
    return IngestResult{known->id, chat_id, false};
  }

  if (!staged) {
    // Looked known before the lock, gone since: its blobs are written now, still before its rows.
    staged = stage(blobs, input, dedup_key);
    std::vector<std::optional<Staged>> one;
    one.push_back(std::move(staged));
    store_blobs(blobs, std::span<const IngestInput>(&input, 1), one);
    staged = std::move(one[0]);
  }
  if (staged->blob_error) return *staged->blob_error;

  WP_TRY(choose_chat_in(db, input, staged->row));
  const auto [message_id, chat_id] = WP_TRY(insert_rows(db, staged->row, staged->attachments, now));

  const mime::ParsedMessage& m = input.message;
  WP_TRY(chat::upsert_contact(db, m.from_email, m.from_name, now));
  for (const model::Address& to : m.to) WP_TRY(chat::upsert_contact(db, to.email, to.name.value_or(""), now));
  return IngestResult{message_id, chat_id, true};
}

// Why a try of the batch stored nothing and must go again (see store_batch).
enum class Again { no, without_failed_blobs, message_by_message };

// The batch in one transaction; an error here means the transaction was not completed (nothing of
// the batch is stored). With a writer, the transaction waits for its blob files before it commits;
// when one of them failed, nothing is stored and `again` says so (the failed messages then carry
// their errors). With `isolate`, each message goes in inside its own savepoint, and one that fails
// is rolled back alone; without, the first message that fails ends the try (nothing is stored and
// `again` asks for the try message by message): a savepoint copies every page its message changes,
// which costs a batch whose messages all go in more than the rare one that fails costs twice.
Result<std::vector<Result<IngestResult>>> store_batch(const Store& store, const blob::BlobStore& blobs,
                                                      std::span<const IngestInput> inputs,
                                                      const std::vector<std::string>& keys,
                                                      std::vector<std::optional<Staged>>& staged,
                                                      BlobWriter* writer, bool isolate, Again& again) {
  const std::string now = util::now_rfc3339_millis();
  std::vector<Result<IngestResult>> out;
  out.reserve(inputs.size());
  std::vector<std::int64_t> touched;
  std::vector<std::pair<std::int64_t, const SearchEntry*>> search_entries;

  auto db = store.lock();
  // Prepared once per connection: compiling them costs more than running them.
  auto run_cached = [&db](std::string_view sql) -> Status {
    Statement stmt = WP_TRY(db->prepare_cached(sql));
    return stmt.run();
  };
  Transaction tx = WP_TRY(db->begin());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (isolate) WP_TRY(run_cached("SAVEPOINT ingest_message"));
    Result<IngestResult> one = store_one(*db, blobs, inputs[i], keys[i], staged[i], now);
    if (one.ok()) {
      if (isolate) WP_TRY(run_cached("RELEASE ingest_message"));
      if (std::find(touched.begin(), touched.end(), one->chat_id) == touched.end()) touched.push_back(one->chat_id);
      if (one->inserted) search_entries.emplace_back(one->message_id, &staged[i]->search);
    } else {
      // Some failures (a full disk, an I/O error) end the whole transaction in SQLite: then the
      // batch as a whole has failed.
      if (sqlite3_get_autocommit(db->raw())) return one.error();
      if (!isolate) {
        again = Again::message_by_message;
        return out;  // the transaction rolls back as it goes
      }
      WP_TRY(db->exec("ROLLBACK TO ingest_message; RELEASE ingest_message"));
    }
    out.push_back(std::move(one));
  }
  // Search entries go in after the savepoints: the full-text index flushes its pending entries at
  // every savepoint, which would cost a segment per message. A failure here fails the whole batch.
  for (const auto& [message_id, search] : search_entries) WP_TRY(insert_search_entry(*db, message_id, *search));
  for (std::int64_t chat_id : touched) WP_TRY(store::recompute_chat(*db, chat_id));
  if (writer && !writer->all_stored(staged)) {
    again = Again::without_failed_blobs;
    return out;  // the transaction rolls back as it goes
  }
  WP_TRY(tx.commit());
  return out;
}

}  // namespace

std::vector<Result<IngestResult>> ingest_batch(const Store& store, const blob::BlobStore& blobs,
                                               std::span<const IngestInput> inputs) {
  std::vector<std::string> keys;
  keys.reserve(inputs.size());
  for (const IngestInput& input : inputs) keys.push_back(key_of(input));

  // Messages already stored need no blobs; the others are staged, and their blobs written beside
  // the transaction. A blob file left by a message that then fails is harmless (content-addressed,
  // reused or written again by a later ingest).
  std::vector<bool> looks_new(inputs.size());
  {
    auto db = store.lock();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      auto known = find_known(*db, inputs[i].account_id, keys[i]);
      looks_new[i] = !known.ok() || !*known;
    }
  }
  std::vector<std::optional<Staged>> staged(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (looks_new[i]) staged[i] = stage(blobs, inputs[i], keys[i]);
  }
  BlobWriter writer(blobs, inputs, staged);

  Again again = Again::no;
  auto stored = store_batch(store, blobs, inputs, keys, staged, &writer, /*isolate=*/false, again);
  // From here on a message whose blob file failed carries the error, however the try ended.
  writer.all_stored(staged);
  // Rare: a blob file could not be written, or a message failed. The batch goes again, the
  // second time message by message.
  while (stored.ok() && again != Again::no) {
    const bool isolate = again == Again::message_by_message;
    again = Again::no;
    stored = store_batch(store, blobs, inputs, keys, staged, nullptr, isolate, again);
  }
  if (stored.ok()) return std::move(stored).value();
  std::vector<Result<IngestResult>> out;
  out.reserve(inputs.size());
  if (inputs.size() == 1) {
    out.emplace_back(std::move(stored).error());
    return out;
  }
  // The transaction failed as a whole: each message on its own, so one cannot hold back the rest.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    out.push_back(std::move(ingest_batch(store, blobs, inputs.subspan(i, 1))[0]));
  }
  return out;
}

Result<IngestResult> ingest_message(const Store& store, const blob::BlobStore& blobs, const IngestInput& input) {
  return std::move(ingest_batch(store, blobs, std::span<const IngestInput>(&input, 1))[0]);
}

Result<std::optional<KnownMessage>> find_by_dedup_key(const Store& store, std::int64_t account_id,
                                                      std::string_view dedup_key) {
  auto db = store.lock();
  return find_known(*db, account_id, dedup_key);
}

Status update_ingested_message(const Store& store, std::int64_t message_id, const IngestInput& input,
                               std::int64_t chat_id, bool is_bulk) {
  auto db = store.lock();
  return update_known(*db, message_id, input, chat_id, is_bulk);
}

Status add_blob_ref(const Store& store, std::string_view hash, std::int64_t size_bytes) {
  auto db = store.lock();
  return add_blob_ref_in(*db, hash, size_bytes, util::now_rfc3339_millis());
}

Result<std::pair<std::int64_t, std::int64_t>> insert_message(const Store& store, const NewMessageRow& row,
                                                             const std::vector<NewAttachmentRow>& attachments,
                                                             const SearchEntry& search) {
  const std::string now = util::now_rfc3339_millis();
  auto db = store.lock();
  Transaction tx = WP_TRY(db->begin());
  auto ids = WP_TRY(insert_rows(*db, row, attachments, now));
  WP_TRY(insert_search_entry(*db, ids.first, search));
  WP_TRY(tx.commit());
  return ids;
}

}  // namespace wrenpost::ingest
