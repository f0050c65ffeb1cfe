/*
 * Reads and writes chat rows and the chat_id link that files messages under them. Most operations
 * come as a pair: the Store form takes the lock and forwards, and the Connection form runs the SQL
 * without locking, so several calls can share one transaction. Deletion and the account reset open
 * their own transaction in the Store form because they change several tables. Inserting or moving
 * messages does not touch the counters, which stay as they were until the chat is recomputed.
 */
#include "store/chats.h"

#include "store/blob_refs.h"
#include "util/clock.h"

namespace wrenpost::store {

namespace {

// The sixteen columns both chat reads select, in the order read_chat expects them.
#define WP_CHAT_COLUMNS                                                                        \
  "id, account_id, title, subtitle, peer_email, is_group, unread_count, is_pinned, is_muted, " \
  "is_archived, last_message_at, last_preview, last_from_me, subject_key, message_count, has_attachments"

// Columns are read by position, so a change to WP_CHAT_COLUMNS has to be matched here index by
// index. The optional texts keep NULL apart from an empty string.
ChatDto read_chat(const db::Statement& stmt) {
  ChatDto chat;
  chat.id = stmt.column_int(0);
  chat.account_id = stmt.column_int(1);
  chat.title = stmt.column_text(2);
  chat.subtitle = stmt.column_text(3);
  chat.peer_email = stmt.column_opt_text(4);
  chat.is_group = stmt.column_int(5) != 0;
  chat.unread_count = stmt.column_int(6);
  chat.is_pinned = stmt.column_int(7) != 0;
  chat.is_muted = stmt.column_int(8) != 0;
  chat.is_archived = stmt.column_int(9) != 0;
  chat.last_message_at = stmt.column_opt_text(10);
  chat.last_message_preview = stmt.column_opt_text(11);
  chat.last_message_from_me = stmt.column_int(12) != 0;
  chat.subject_key = stmt.column_opt_text(13);
  chat.message_count = stmt.column_int(14);
  chat.has_attachments = stmt.column_int(15) != 0;
  return chat;
}

// One fixed statement per flag: the column name is never assembled at run time.
const char* flag_update_sql(ChatFlag flag) {
  switch (flag) {
    case ChatFlag::pinned: return "UPDATE chats SET is_pinned = ?2 WHERE id = ?1";
    case ChatFlag::muted: return "UPDATE chats SET is_muted = ?2 WHERE id = ?1";
    case ChatFlag::archived: return "UPDATE chats SET is_archived = ?2 WHERE id = ?1";
  }
  // Reached only by a value outside the enumerators, for instance one made by a cast;
  // set_chat_column turns the null into an error before it takes the lock.
  return nullptr;
}

}  // namespace

// Each number is mapped by hand instead of cast, so an unexpected one becomes none and not a
// ChatFlag without a name.
std::optional<ChatFlag> chat_flag_from_number(std::int64_t number) {
  switch (number) {
    case 0: return ChatFlag::pinned;
    case 1: return ChatFlag::muted;
    case 2: return ChatFlag::archived;
    default: return std::nullopt;
  }
}

// Both filters are part of one fixed statement: a NULL ?1 switches the account test off, and ?2 =
// 1 switches the archive test off. Pinning outranks time, so a pinned chat last active in January
// comes before an unpinned one from March. Offset counts rows after filtering and sorting: limit
// 50 with offset 100 returns the 101st to the 150th match.
Result<std::vector<ChatDto>> list_chats(const Store& store, std::optional<std::int64_t> account_id,
                                        bool include_archived, std::int64_t limit, std::int64_t offset) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT " WP_CHAT_COLUMNS " FROM chats "
      "WHERE (?1 IS NULL OR account_id = ?1) AND (?2 = 1 OR is_archived = 0) "
      "ORDER BY is_pinned DESC, coalesce(last_message_at, '') DESC LIMIT ?3 OFFSET ?4"));
  stmt.bind_opt_int(1, account_id).bind_bool(2, include_archived).bind_int(3, limit).bind_int(4, offset);
  std::vector<ChatDto> chats;
  while (WP_TRY(stmt.step())) chats.push_back(read_chat(stmt));
  return chats;
}

Result<std::optional<ChatDto>> get_chat(const Store& store, std::int64_t chat_id) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("SELECT " WP_CHAT_COLUMNS " FROM chats WHERE id = ?1"));
  stmt.bind_int(1, chat_id);
  if (!WP_TRY(stmt.step())) return std::optional<ChatDto>();
  return std::optional<ChatDto>(read_chat(stmt));
}

Result<std::optional<std::int64_t>> find_chat(const Store& store, std::int64_t account_id,
                                              std::string_view peer_key, std::string_view subject_key) {
  auto db = store.lock();
  return find_chat(*db, account_id, peer_key, subject_key);
}

Result<std::optional<std::int64_t>> find_chat(db::Connection& db, std::int64_t account_id, std::string_view peer_key,
                                              std::string_view subject_key) {
  db::Statement stmt = WP_TRY(db.prepare_cached(
      "SELECT id FROM chats WHERE account_id = ?1 AND peer_key = ?2 AND subject_key = ?3"));
  stmt.bind_int(1, account_id).bind_text(2, peer_key).bind_text(3, subject_key);
  if (!WP_TRY(stmt.step())) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt.column_int(0));
}

// The numbers follow the parameters of kInsertChatSql and must change together with it. The
// message's date goes into last_message_at, so the chat sorts in its right place even before the
// first recompute; created_at is the time of the insertion instead.
void bind_new_chat(db::Statement& stmt, const NewChat& chat, const std::string& created_at) {
  stmt.bind_int(1, chat.account_id)
      .bind_text(2, chat.peer_key)
      .bind_text(3, chat.subject_key)
      .bind_text(4, chat.title)
      .bind_text(5, chat.subtitle)
      .bind_opt_text(6, chat.peer_email)
      .bind_bool(7, chat.is_group)
      .bind_text(8, created_at)
      .bind_text(9, chat.date);
}

Result<std::int64_t> insert_chat(const Store& store, const NewChat& chat) {
  auto db = store.lock();
  return insert_chat(*db, chat);
}

Result<std::int64_t> insert_chat(db::Connection& db, const NewChat& chat) {
  db::Statement stmt = WP_TRY(db.prepare_cached(kInsertChatSql));
  bind_new_chat(stmt, chat, util::now_rfc3339_millis());
  WP_TRY(stmt.run());
  // The rowid belongs to the connection's latest insert, so it is read before anything else can
  // insert. If the keys already exist, run() fails and this line is not reached, which keeps an
  // older insert's id from being returned.
  return db.last_insert_rowid();
}

// An id that matches no chat changes no row and is not an error.
Status set_chat_column(const Store& store, ChatFlag flag, std::int64_t chat_id, bool value) {
  const char* sql = flag_update_sql(flag);
  if (sql == nullptr) return Error("unknown chat flag");
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(sql));
  stmt.bind_int(1, chat_id).bind_bool(2, value);
  return stmt.run();
}

Status mark_chat_read(const Store& store, std::int64_t chat_id, bool read) {
  auto db = store.lock();
  return mark_chat_read(*db, chat_id, read);
}

// The comparison with ?2 limits the write to rows that change, so repeating the call rewrites no
// message. Soft-deleted messages of the chat are included, although they never count as unread.
Status mark_chat_read(db::Connection& db, std::int64_t chat_id, bool read) {
  db::Statement messages = WP_TRY(db.prepare_cached(
      "UPDATE messages SET is_read = ?2 WHERE chat_id = ?1 AND is_read <> ?2"));
  messages.bind_int(1, chat_id).bind_bool(2, read);
  WP_TRY(messages.run());
  // When marking unread, ?2 is 0 and the condition matches no row, so the statement runs without
  // effect. Zero can be written directly for a read chat, whereas the unread number depends on
  // folder, draft and deleted state, which recompute_chat evaluates.
  db::Statement counter = WP_TRY(db.prepare_cached("UPDATE chats SET unread_count = 0 WHERE id = ?1 AND ?2 = 1"));
  counter.bind_int(1, chat_id).bind_bool(2, read);
  return counter.run();
}

// The order matters: the blob references and the search entries are both found through the message
// rows, so they go first. Messages are deleted without regard to is_deleted, so soft-deleted ones
// still filed here go too, unlike in recompute_chat, which unfiles them.
Result<std::vector<std::string>> delete_chat(const Store& store, std::int64_t chat_id) {
  auto db = store.lock();
  auto tx = WP_TRY(db->begin());
  std::vector<std::string> released = WP_TRY(release_message_blobs(*db, MessagesOf::chat, chat_id));
  // Search entries have no foreign key; without this the deleted letters stay searchable text.
  db::Statement fts = WP_TRY(db->prepare_cached(
      "DELETE FROM messages_fts WHERE rowid IN (SELECT id FROM messages WHERE chat_id = ?1)"));
  fts.bind_int(1, chat_id);
  WP_TRY(fts.run());
  db::Statement messages = WP_TRY(db->prepare_cached("DELETE FROM messages WHERE chat_id = ?1"));
  messages.bind_int(1, chat_id);
  WP_TRY(messages.run());
  db::Statement chat = WP_TRY(db->prepare_cached("DELETE FROM chats WHERE id = ?1"));
  chat.bind_int(1, chat_id);
  WP_TRY(chat.run());
  // The names are handed out only after this succeeds; a failed commit returns its error instead,
  // so the caller does not remove files that are still in use.
  WP_TRY(tx.commit());
  return released;
}

Status reset_account_chats(const Store& store, std::int64_t account_id) {
  auto db = store.lock();
  auto tx = WP_TRY(db->begin());
  WP_TRY(reset_account_chats(*db, account_id));
  return tx.commit();
}

// Soft-deleted messages are detached as well, since the filter is the account alone.
// messages_for_regroup does not list them, so a rebuild that attaches only what it returns leaves
// them without a chat.
Status reset_account_chats(db::Connection& db, std::int64_t account_id) {
  // Detach first: chat_id cascades on delete, so dropping the chats would take the messages along.
  db::Statement detach = WP_TRY(db.prepare_cached("UPDATE messages SET chat_id = NULL WHERE account_id = ?1"));
  detach.bind_int(1, account_id);
  WP_TRY(detach.run());
  db::Statement drop = WP_TRY(db.prepare_cached("DELETE FROM chats WHERE account_id = ?1"));
  drop.bind_int(1, account_id);
  return drop.run();
}

Status set_message_chat(const Store& store, std::int64_t message_id, std::int64_t chat_id) {
  auto db = store.lock();
  return set_message_chat(*db, message_id, chat_id);
}

// Neither the chat left nor the chat joined is recomputed here; both summaries stay as they were
// until recompute_chat runs for them.
Status set_message_chat(db::Connection& db, std::int64_t message_id, std::int64_t chat_id) {
  db::Statement stmt = WP_TRY(db.prepare_cached("UPDATE messages SET chat_id = ?2 WHERE id = ?1"));
  stmt.bind_int(1, message_id).bind_int(2, chat_id);
  return stmt.run();
}

Result<std::optional<ThreadParent>> find_thread_parent(const Store& store, std::int64_t account_id,
                                                       std::string_view message_id) {
  auto db = store.lock();
  return find_thread_parent(*db, account_id, message_id);
}

// The NULL test ensures that column 0 is a real chat id. After reset_account_chats nothing matches
// until set_message_chat has attached the parent again, so the order in which messages are
// reattached decides whether a reply finds it. If several messages share the Message-ID, which one
// is returned is not defined.
Result<std::optional<ThreadParent>> find_thread_parent(db::Connection& db, std::int64_t account_id,
                                                       std::string_view message_id) {
  db::Statement stmt = WP_TRY(db.prepare_cached(
      "SELECT chat_id, from_email FROM messages "
      "WHERE account_id = ?1 AND message_id_hdr = ?2 AND chat_id IS NOT NULL LIMIT 1"));
  stmt.bind_int(1, account_id).bind_text(2, message_id);
  if (!WP_TRY(stmt.step())) return std::optional<ThreadParent>();
  return std::optional<ThreadParent>(ThreadParent{stmt.column_int(0), stmt.column_text(1)});
}

Result<std::vector<GroupingRow>> messages_for_regroup(const Store& store, std::int64_t account_id) {
  auto db = store.lock();
  return messages_for_regroup(*db, account_id);
}

// Everything is read into memory before returning, so the caller can change chat_id on these rows
// without an open query over the same table. Ordering ties by id makes a repeated rebuild see the
// messages in the same sequence.
Result<std::vector<GroupingRow>> messages_for_regroup(db::Connection& db, std::int64_t account_id) {
  db::Statement stmt = WP_TRY(db.prepare_cached(
      "SELECT id, from_email, from_name, subject, subject_key, to_json, cc_json, bcc_json, date, "
      "folder_role, is_bulk, is_draft, message_id_hdr, in_reply_to, references_json "
      "FROM messages WHERE account_id = ?1 AND is_deleted = 0 ORDER BY date ASC, id ASC"));
  stmt.bind_int(1, account_id);
  std::vector<GroupingRow> rows;
  while (WP_TRY(stmt.step())) {
    GroupingRow row;
    row.id = stmt.column_int(0);
    row.from_email = stmt.column_text(1);
    row.from_name = stmt.column_text(2);
    row.subject = stmt.column_text(3);
    row.subject_key = stmt.column_text(4);
    row.to_json = stmt.column_text(5);
    row.cc_json = stmt.column_text(6);
    row.bcc_json = stmt.column_text(7);
    row.date = stmt.column_text(8);
    row.folder_role = stmt.column_text(9);
    row.is_bulk = stmt.column_int(10);
    row.is_draft = stmt.column_int(11);
    row.message_id_hdr = stmt.column_opt_text(12);
    row.in_reply_to = stmt.column_opt_text(13);
    row.references_json = stmt.column_text(14);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace wrenpost::store
