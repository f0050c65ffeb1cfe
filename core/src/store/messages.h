#pragma once
// Reading stored messages for the conversation view: pages of one chat, of every chat with the
// same correspondent, the page around one message, their attachments, one attachment's meta data,
// the raw source of a message, and soft deletion. Lists show live messages (is_deleted = 0) only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "blob/blob_store.h"
#include "model/records.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

struct AttachmentDto {
  std::int64_t id = 0;
  std::int64_t message_id = 0;
  std::string filename;
  std::string content_type;
  std::int64_t size_bytes = 0;
  bool is_downloaded = false;  // it has a blob
  bool is_inline = false;
  std::optional<std::string> content_id;
  bool is_image = false;
  bool operator==(const AttachmentDto&) const = default;
};

struct MessageDto {
  std::int64_t id = 0;
  std::optional<std::int64_t> chat_id;
  std::int64_t account_id = 0;
  bool from_me = false;
  std::string from_name;
  std::string from_email;
  std::vector<model::Address> to, cc, bcc;
  std::string subject;
  std::string date;
  std::string text;
  std::optional<std::string> html;
  std::optional<model::HiddenParts> hidden;
  std::vector<AttachmentDto> attachments;  // empty until api::attachments_for fills it
  bool is_read = false;
  bool is_draft = false;
  bool is_outgoing_pending = false;
  bool has_html = false;
  std::optional<std::string> message_id_header;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::int64_t size_bytes = 0;
};

struct AttachmentMeta {
  std::string filename;
  std::string content_type;
  std::optional<std::string> blob_hash;
};

struct RawMessage {
  std::string headers;  // up to the first empty line, without it
  std::string raw;      // the whole message as UTF-8 (invalid sequences as U+FFFD)
  std::optional<std::string> message_id;
};

// The normalised address of the account owning the chat; empty when it cannot be read.
std::string chat_account_email(const Store& store, std::int64_t chat_id);

// The chat's newest `limit` live messages dated strictly before `before` (when given), returned
// oldest first. A negative limit means no limit.
Result<std::vector<MessageDto>> list_chat_messages(const Store& store, std::int64_t chat_id,
                                                   const std::optional<std::string>& before, std::int64_t limit);
// The same over every chat of the account with the chat's peer key; archived chats (the given one
// included) only with `include_archived`. An unknown chat gives the empty list.
Result<std::vector<MessageDto>> list_peer_messages(const Store& store, std::int64_t chat_id,
                                                   const std::optional<std::string>& before, std::int64_t limit,
                                                   bool include_archived);
// Up to max(limit / 2, 1) messages up to and including the anchor's date, then the rest of the
// limit after it. An anchor that is not a live message of the chat gives the empty list.
Result<std::vector<MessageDto>> list_messages_around(const Store& store, std::int64_t message_id,
                                                     std::int64_t chat_id, std::int64_t limit);

// Attachments of all the messages, by message id and then part index: one statement.
Result<std::vector<AttachmentDto>> list_attachments(const Store& store, std::span<const std::int64_t> message_ids);
Result<std::optional<AttachmentMeta>> attachment_meta(const Store& store, std::int64_t attachment_id);

// Nothing for an unknown id; the row's raw hash; an error when the row has none.
Result<std::optional<std::string>> message_raw_hash(const Store& store, std::int64_t message_id);
// Nothing when the row or the header is missing.
Result<std::optional<std::string>> message_id_header(const Store& store, std::int64_t message_id);
Result<std::optional<RawMessage>> raw_message(const Store& store, const blob::BlobStore& blobs,
                                              std::int64_t message_id);

// Nothing when the row is missing or has no chat.
Result<std::optional<std::int64_t>> message_chat(const Store& store, std::int64_t message_id);
Status soft_delete_message(const Store& store, std::int64_t message_id);
// Marks the message deleted and recomputes its chat (which goes when this was its last message).
// Row, attachments, blobs and search entry stay, so fetching the message again revives it.
Status delete_message(const Store& store, std::int64_t message_id);

// The raw text up to its first empty line (CRLF CRLF or LF LF, whichever comes first), or all of it.
std::string raw_headers_of(std::string_view raw);

}  // namespace wrenpost::store
