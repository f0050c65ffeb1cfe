#pragma once
// JSON forms of the mail records: chats, messages with their attachments, raw sources, drafts and
// search hits as the interface reads them, and the draft and outgoing mail it sends.
#include <optional>
#include <string>
#include <vector>

#include "api/json.h"
#include "api/records.h"
#include "util/error.h"

namespace wrenpost::shell::records {

using JsonValue = api::json::Document;
using api::json::Writer;

void write_address(Writer& w, const api::Address& address);
void write_chat(Writer& w, const api::ChatDto& chat);
void write_attachment(Writer& w, const api::AttachmentDto& attachment);
void write_message(Writer& w, const api::MessageDto& message);
void write_raw_message(Writer& w, const api::RawMessage& raw);
void write_draft(Writer& w, const api::DraftDto& draft);
void write_search_hit(Writer& w, const api::SearchHitDto& hit);

// "accountId", "references", "subject", "bodyText", "to", "cc", "bcc" required; "chatId" and
// "inReplyTo" may be absent or null. A value that is not an object names "struct DraftInput".
Result<api::DraftInput> read_draft_input(const JsonValue& value);

// One attachment as the composer sends it; its bytes stay Base64 until the send command checks
// their size and decodes them.
struct OutgoingAttachmentInput {
  std::string filename;
  std::string content_type;
  std::string data_base64;
};

// The outgoing mail as read from the "mail" argument, attachments still in Base64.
struct OutgoingMailInput {
  api::OutgoingMail mail;  // its `attachments` stay empty
  std::vector<OutgoingAttachmentInput> attachments;
};

// Each key read on its own and lenient: a faulty "cc", "bcc", "replyTo" or "references" reads as
// an empty list, a faulty text as "" or none. Only "to" fails the reading (absent, null, not a
// list, or an element without "email"), and "attachments" when it is present, not null and not a
// list of whole attachments: a mail is never sent without the files the user attached.
Result<OutgoingMailInput> read_outgoing_mail(const JsonValue& value);

}  // namespace wrenpost::shell::records
