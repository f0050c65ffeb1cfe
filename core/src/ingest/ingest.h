#pragma once
// Message ingest: every fetched or sent message enters the store here, exactly once per account.
// A known message (same dedup key) only gets its folder placement and flags refreshed; a new one
// gets a chat, encrypted blobs for its raw bytes and attachments, and its chat (when new), row,
// blob references, attachment rows, contacts and search entry in one transaction, after its blob
// files are on the disk.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blob/blob_store.h"
#include "mime/parsed_message.h"
#include "store/chats.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::ingest {

// Length of the stored preview of a message.
inline constexpr std::size_t kMessageSnippetChars = 180;

// A message's blob files as its caller already wrote and flushed them (BlobStore::write_unflushed,
// then flush): the ingest writes none for it and takes names and sizes from here. Each file is
// checked to be there before the message's rows are written; the caller holds the store gate
// shared around the ingest, so that none is removed before they commit (a message whose file is
// gone is not stored, with a not_found error).
struct StoredBlobs {
  struct Blob {
    std::string name;
    std::int64_t size = 0;  // plain bytes
  };
  Blob raw;
  std::vector<Blob> attachments;  // one per attachment of the parsed message, in order
};

struct IngestInput {
  std::int64_t account_id = 0;
  std::optional<std::int64_t> mailbox_id;  // absent for a sent copy
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> uidvalidity;
  std::string own_email;
  std::string folder_role;
  std::string raw;
  mime::ParsedMessage message;
  std::optional<std::int64_t> chat_id;  // files a new message here without chat assignment
  bool is_read = false;
  bool is_draft = false;
  // When set, `raw` and the attachments' data may be empty: their blobs are stored already.
  std::optional<StoredBlobs> stored_blobs;
};

struct IngestResult {
  std::int64_t message_id = 0;
  std::int64_t chat_id = 0;
  bool inserted = false;  // false: a stored message was updated
  bool operator==(const IngestResult&) const = default;
};

struct KnownMessage {
  std::int64_t id = 0;
  std::optional<std::int64_t> chat_id;
};

// "mid:" and the lower-cased Message-ID, or "hash:" and the SHA-256 of the raw bytes.
std::string dedup_key_of(const mime::ParsedMessage& message, std::string_view raw);

Result<IngestResult> ingest_message(const store::Store& store, const blob::BlobStore& blobs, const IngestInput& input);

// Many messages at once, each with the outcome the same ingest_message calls in order would give
// it (a reply finds its parent from earlier in the batch, a repeated message is known the second
// time). The blob files of the batch are written and made durable (one shared flush) on a thread
// of their own while all messages go into one transaction, which commits only after that flush;
// each message is inside its own savepoint: a message that fails is rolled back alone (its chat,
// rows, references and search entry with it) and gets its error, the others stay. A message whose
// blob file failed gets that error, and the batch goes in again without it. Chat counters are
// recomputed once per touched chat. When the transaction itself cannot be completed, each message
// is tried again on its own.
std::vector<Result<IngestResult>> ingest_batch(const store::Store& store, const blob::BlobStore& blobs,
                                               std::span<const IngestInput> inputs);

// The account's row with this key, soft-deleted ones included.
Result<std::optional<KnownMessage>> find_by_dedup_key(const store::Store& store, std::int64_t account_id,
                                                      std::string_view dedup_key);

// A known message fetched again: placement from the input where it has one, the chat, live again,
// the bulk flag. The read mark only ever moves to read: reading is local, and a server that has
// not seen it yet must not undo it.
Status update_ingested_message(const store::Store& store, std::int64_t message_id, const IngestInput& input,
                               std::int64_t chat_id, bool is_bulk);

// One more reference to the blob; a new name gets its row with the plain size and the time.
Status add_blob_ref(const store::Store& store, std::string_view hash, std::int64_t size_bytes);

// A new message as its rows will be written.
struct NewMessageRow {
  std::int64_t account_id = 0;
  std::optional<std::int64_t> mailbox_id;
  std::optional<std::int64_t> uid;
  std::optional<std::int64_t> uidvalidity;
  std::optional<std::string> message_id_hdr;
  std::optional<std::string> in_reply_to;
  std::string references_json;
  std::string subject;
  std::string subject_key;
  std::string from_name;
  std::string from_email;
  std::string to_json, cc_json, bcc_json, reply_to_json;
  std::string date;
  std::int64_t size_bytes = 0;
  bool is_read = false;
  bool is_draft = false;
  bool has_html = false;
  std::int64_t attachment_count = 0;
  std::string snippet;
  // The parsed message's own text, which outlives the row's insert: not a copy of a text that may
  // run to megabytes.
  std::string_view body_text;
  std::optional<std::string> body_html;
  std::optional<std::string> hidden_json;
  std::string raw_hash;
  std::string folder_role;
  bool is_bulk = false;
  std::string dedup_key;
  // The chat: an existing id, or the one to create (or find, when a racing ingest made it).
  std::optional<std::int64_t> chat_id;
  store::NewChat new_chat;
};

struct NewAttachmentRow {
  std::string filename;
  std::string content_type;
  std::int64_t size_bytes = 0;
  std::string blob_hash;
  std::optional<std::string> content_id;
  bool is_inline = false;
};

struct SearchEntry {
  std::string subject;
  std::string_view body;  // held by the caller until the entry is in, as NewMessageRow::body_text
  std::string from_name;
  std::string recipients;
};

// All rows of a new message in one transaction: the chat when it is new, the message, the raw
// message's and each attachment's blob reference, the attachment rows and the search entry.
// Returns (message id, chat id). Any failure rolls all of it back.
Result<std::pair<std::int64_t, std::int64_t>> insert_message(const store::Store& store, const NewMessageRow& row,
                                                             const std::vector<NewAttachmentRow>& attachments,
                                                             const SearchEntry& search);

}  // namespace wrenpost::ingest
