#pragma once
// Mail becomes chats. A chat is (account, peer key, subject key): the peer key names who the
// conversation is with (one address, or "group:" and a hash of the participants), the subject key
// what it is about (empty for bulk mail, so one newsletter sender is one chat). A reply joins the
// chat of the message it answers when the thread allows it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "store/chats.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::mime {
struct ParsedMessage;
}

namespace wrenpost::chat {

// Title of a group chat whose subject gives none.
inline constexpr std::string_view kGroupTitle = "Групповое обсуждение";
// Thread ids tried per message (In-Reply-To first, then References from the newest).
inline constexpr std::size_t kMaxThreadLookups = 6;

// What assignment knows about one message. Addresses are in normal form.
struct ChatCandidate {
  std::string own_email;
  std::string from_email;
  std::string from_name;
  std::vector<std::string> to, cc, bcc;
  std::string subject;
  std::string subject_key;
  std::vector<std::string> references;  // oldest first
  std::optional<std::string> in_reply_to;
  std::string date;
  std::optional<std::string> message_id;
  std::string folder_role;
  std::int64_t account_id = 0;
  bool is_draft = false;
  bool is_bulk = false;

  // From a message about to be ingested; the subject key falls back to the subject's own.
  static ChatCandidate from_parsed(std::int64_t account_id, std::string_view own_email,
                                   const mime::ParsedMessage& message, std::string_view folder_role,
                                   bool is_draft);
};

// Where a message goes: a chat that exists, or the chat to create for it.
struct ChatChoice {
  std::optional<std::int64_t> existing;
  store::NewChat create;  // used when `existing` is empty
};

// The lookups of assignment without the insert: the thread's chat, else the chat of the
// participants and topic, else the description of a new one. The ingest creates that chat in the
// transaction of its message, so a failed ingest leaves no empty chat.
Result<ChatChoice> choose_chat(const store::Store& store, const ChatCandidate& candidate);
// The same on a connection the caller holds, so that messages stored earlier in its transaction
// count (a batch of messages is assigned exactly as one after the other).
Result<ChatChoice> choose_chat(db::Connection& db, const ChatCandidate& candidate);

// The chat of the message: its thread's chat, else the one of its participants and topic,
// created when missing. Two assignments racing to create the same chat both get the one chat.
Result<std::int64_t> assign_chat(const store::Store& store, const ChatCandidate& candidate);

// One other participant: that address; anyone else (none, or several): "group:" and the first 24
// hex digits of the SHA-256 of the sorted, distinct addresses joined with ",".
std::string compute_peer_key(std::string_view own_email, const std::vector<std::string>& participants);

// Flag 0 pinned, 1 muted, 2 archived; any other number is refused.
Status set_chat_flag(const store::Store& store, std::int64_t chat_id, std::int64_t flag, bool value);
// Records a sighting of the address (normalised); texts without "@" are skipped.
Status upsert_contact(const store::Store& store, std::string_view address, std::string_view name);
Status upsert_contact(db::Connection& db, std::string_view address, std::string_view name,
                      std::string_view seen_at);
// Marks every message of the chat read or unread, then recomputes the chat.
Status mark_chat_read(const store::Store& store, std::int64_t chat_id, bool read);

}  // namespace wrenpost::chat
