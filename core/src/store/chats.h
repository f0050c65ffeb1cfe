#pragma once
// Chat rows: the paged chat list, one chat, lookup and insertion by grouping keys, the three
// flags, marking read or unread, deletion, and the steps with which all chats of an account are
// rebuilt (detach and drop, read the messages in date order, attach each again).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

struct ChatDto {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string title;
  std::string subtitle;
  std::optional<std::string> peer_email;
  bool is_group = false;
  std::int64_t unread_count = 0;
  bool is_pinned = false;
  bool is_muted = false;
  bool is_archived = false;
  std::optional<std::string> last_message_at;
  std::optional<std::string> last_message_preview;
  bool last_message_from_me = false;
  std::optional<std::string> subject_key;
  std::int64_t message_count = 0;
  bool has_attachments = false;
};

// A chat about to be created for one message: its account and date, grouping keys and labels.
struct NewChat {
  std::int64_t account_id = 0;
  std::string date;
  std::string peer_key;
  std::string subject_key;
  std::string title;
  std::string subtitle;
  std::optional<std::string> peer_email;
  bool is_group = false;
};

// One live message as the chat rebuild reads it; its JSON texts are the rebuild's to decode.
struct GroupingRow {
  std::int64_t id = 0;
  std::string from_email;
  std::string from_name;
  std::string subject;
  std::string subject_key;
  std::string to_json;
  std::string cc_json;
  std::string bcc_json;
  std::string date;
  std::string folder_role;
  std::int64_t is_bulk = 0;
  std::int64_t is_draft = 0;
  std::optional<std::string> message_id_hdr;
  std::optional<std::string> in_reply_to;
  std::string references_json;
};

// The per-chat flags. Only these three column names ever reach the text of a statement.
enum class ChatFlag { pinned = 0, muted = 1, archived = 2 };
// Flag number 0, 1 or 2 as the commands send it; none for any other number.
std::optional<ChatFlag> chat_flag_from_number(std::int64_t number);

// One page: pinned first, then newest last message first (chats without one last in their
// group). No account id: every account. Archived chats only with `include_archived`. A negative
// limit means no limit.
Result<std::vector<ChatDto>> list_chats(const Store& store, std::optional<std::int64_t> account_id,
                                        bool include_archived, std::int64_t limit, std::int64_t offset);
Result<std::optional<ChatDto>> get_chat(const Store& store, std::int64_t chat_id);
// Exact match on (account, peer key, subject key).
Result<std::optional<std::int64_t>> find_chat(const Store& store, std::int64_t account_id,
                                              std::string_view peer_key, std::string_view subject_key);
// The same on a connection the caller holds (inside its transaction).
Result<std::optional<std::int64_t>> find_chat(db::Connection& db, std::int64_t account_id, std::string_view peer_key,
                                              std::string_view subject_key);
// Counters start at their defaults until the chat is recomputed. The triple is unique.
Result<std::int64_t> insert_chat(const Store& store, const NewChat& chat);
Result<std::int64_t> insert_chat(db::Connection& db, const NewChat& chat);

// The INSERT of a new chat row (nine parameters) and its binding, shared with the ingest's
// insert-or-select inside its own transaction.
inline constexpr const char* kInsertChatSql =
    "INSERT INTO chats(account_id, peer_key, subject_key, title, subtitle, peer_email, is_group, "
    "created_at, last_message_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
void bind_new_chat(db::Statement& stmt, const NewChat& chat, const std::string& created_at);

Status set_chat_column(const Store& store, ChatFlag flag, std::int64_t chat_id, bool value);

// Sets every message of the chat read (or unread); marking read also zeroes unread_count,
// marking unread leaves the count to the recompute the caller runs next.
Status mark_chat_read(const Store& store, std::int64_t chat_id, bool read);
Status mark_chat_read(db::Connection& db, std::int64_t chat_id, bool read);

// Removes the chat with its messages (attachments by cascade, search entries too), all or
// nothing. Drafts naming the chat stay. Returns the blobs its messages held the last references
// on (their rows are gone; their files are the caller's to remove). An unknown id is no error.
Result<std::vector<std::string>> delete_chat(const Store& store, std::int64_t chat_id);

// In one transaction: detach every message of the account from its chat, then drop its chats.
Status reset_account_chats(const Store& store, std::int64_t account_id);
// The same inside the caller's transaction (the rebuild puts an account's whole regrouping in one).
Status reset_account_chats(db::Connection& db, std::int64_t account_id);
Status set_message_chat(const Store& store, std::int64_t message_id, std::int64_t chat_id);
Status set_message_chat(db::Connection& db, std::int64_t message_id, std::int64_t chat_id);

struct ThreadParent {
  std::int64_t chat_id = 0;
  std::string from_email;
};
// A message of the account with exactly this Message-ID and a chat (deleted ones count).
Result<std::optional<ThreadParent>> find_thread_parent(const Store& store, std::int64_t account_id,
                                                       std::string_view message_id);
Result<std::optional<ThreadParent>> find_thread_parent(db::Connection& db, std::int64_t account_id,
                                                       std::string_view message_id);

// The account's live messages, oldest first (ties by id).
Result<std::vector<GroupingRow>> messages_for_regroup(const Store& store, std::int64_t account_id);
Result<std::vector<GroupingRow>> messages_for_regroup(db::Connection& db, std::int64_t account_id);

}  // namespace wrenpost::store
