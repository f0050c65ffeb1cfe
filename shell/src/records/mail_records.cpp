/*
 * Writes mail records as JSON and reads drafts and outgoing mail from it, with two attitudes to
 * faults. A draft is read strictly: the first faulty field throws ReadError and the whole input
 * becomes an Error. An outgoing mail is read key by key through member(), which gives null for an
 * absent key, and lenient(), which gives an empty value for a ReadError, so only "to" and
 * "attachments" can stop it. The list helpers serve both paths, and the public readers let no
 * ReadError out.
 */
#include "records/mail_records.h"

#include <fmt/format.h>

namespace wrenpost::shell::records {

namespace {

using api::json::ObjectReader;
using api::json::ReadError;

// The key has already been written when this runs, so exactly one value must follow: a missing id
// becomes null, while an id of 0 stays 0.
void write_optional_id(Writer& w, const std::optional<std::int64_t>& id) {
  if (id) w.integer(*id);
  else w.null();
}

void write_addresses(Writer& w, const std::vector<api::Address>& addresses) {
  w.begin_array();
  for (const auto& a : addresses) write_address(w, a);
  w.end_array();
}

void write_strings(Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
}

// Returns a reference into `value`, not a copy, so the document must outlive the loop over it;
// `what` serves only the error text and may be a temporary. Null is no list either and throws,
// which is how an absent key passed on by member() is caught.
const JsonValue::array_t& as_list(const JsonValue& value, std::string_view what, std::string_view expected) {
  if (!value.is_array())
    throw ReadError{fmt::format("{}: invalid type: {}, expected {}", what, api::json::type_phrase(value), expected)};
  return value.get_ref<const JsonValue::array_t&>();
}

api::Address read_address(const JsonValue& value) {
  ObjectReader r(value, "struct Address");
  return {r.optional_string("name"), r.required_string("email")};
}

std::vector<api::Address> read_addresses(const JsonValue& value, std::string_view key) {
  std::vector<api::Address> out;
  // One faulty element throws out of the loop and the addresses already read are lost with `out`:
  // the caller gets the whole list or none of it.
  for (const auto& element : as_list(value, fmt::format("field `{}`", key), "a sequence")) out.push_back(read_address(element));
  return out;
}

std::vector<std::string> read_strings(const JsonValue& value, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& element : as_list(value, fmt::format("field `{}`", key), "a sequence"))
    out.push_back(ObjectReader::as_string(element, fmt::format("an element of `{}`", key)));
  return out;
}

// The value under `key`, or null when the mail is no object or has no such key.
const JsonValue& member(const JsonValue& mail, std::string_view key) {
  // Static because a reference to it is returned; an ordinary local would be gone before the
  // caller looked at it.
  static const JsonValue kNull;
  if (!mail.is_object()) return kNull;
  auto it = mail.find(key);
  return it == mail.end() ? kNull : *it;
}

// Swallows ReadError alone; other exceptions pass through. `{}` then makes an empty value of
// whatever type `read` returns, here a list. The loss is total: if the second of two "cc" entries
// has no email, the first is dropped as well.
template <typename Read>
auto lenient(Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const ReadError&) {
    return {};
  }
}

// Nothing is converted: a subject sent as the number 5 reads as an empty text, not as "5".
std::string text_or_empty(const JsonValue& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Keeps a missing text apart from an empty one, which text_or_empty does not: "" stays present and
// empty, while null or a number gives none.
std::optional<std::string> text_or_none(const JsonValue& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// All three members are required and the first gap throws, so three files with one faulty entry
// give an error, not a list of two. The Base64 text is taken over undecoded.
std::vector<OutgoingAttachmentInput> read_attachments(const JsonValue& value) {
  std::vector<OutgoingAttachmentInput> out;
  for (const auto& element : as_list(value, "field `attachments`", "a sequence")) {
    ObjectReader r(element, "struct OutgoingAttachmentDto");
    OutgoingAttachmentInput a;
    a.filename = r.required_string("filename");
    a.content_type = r.required_string("contentType");
    a.data_base64 = r.required_string("dataBase64");
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

void write_address(Writer& w, const api::Address& a) {
  w.begin_object().key("name").optional_string(a.name).key("email").string(a.email).end_object();
}

void write_chat(Writer& w, const api::ChatDto& c) {
  w.begin_object()
      .key("id").integer(c.id)
      .key("accountId").integer(c.account_id)
      .key("title").string(c.title)
      .key("subtitle").string(c.subtitle)
      .key("peerEmail").optional_string(c.peer_email)
      .key("isGroup").boolean(c.is_group)
      .key("unreadCount").integer(c.unread_count)
      .key("isPinned").boolean(c.is_pinned)
      .key("isMuted").boolean(c.is_muted)
      .key("isArchived").boolean(c.is_archived)
      .key("lastMessageAt").optional_string(c.last_message_at)
      .key("lastMessagePreview").optional_string(c.last_message_preview)
      .key("lastMessageFromMe").boolean(c.last_message_from_me)
      .key("subjectKey").optional_string(c.subject_key)
      .key("messageCount").integer(c.message_count)
      .key("hasAttachments").boolean(c.has_attachments)
      .end_object();
}

void write_attachment(Writer& w, const api::AttachmentDto& a) {
  w.begin_object()
      .key("id").integer(a.id)
      .key("messageId").integer(a.message_id)
      .key("filename").string(a.filename)
      .key("contentType").string(a.content_type)
      .key("sizeBytes").integer(a.size_bytes)
      .key("isDownloaded").boolean(a.is_downloaded)
      .key("isInline").boolean(a.is_inline)
      .key("contentId").optional_string(a.content_id)
      .key("isImage").boolean(a.is_image)
      .end_object();
}

void write_message(Writer& w, const api::MessageDto& m) {
  w.begin_object().key("id").integer(m.id).key("chatId");
  // The chain is broken off after a key wherever a free function writes the value. That call must
  // come next, or the value would land under another key.
  write_optional_id(w, m.chat_id);
  w.key("accountId").integer(m.account_id)
      .key("fromMe").boolean(m.from_me)
      .key("fromName").string(m.from_name)
      .key("fromEmail").string(m.from_email)
      .key("to");
  write_addresses(w, m.to);
  w.key("cc");
  write_addresses(w, m.cc);
  w.key("bcc");
  write_addresses(w, m.bcc);
  w.key("subject").string(m.subject)
      .key("date").string(m.date)
      .key("text").string(m.text)
      .key("html").optional_string(m.html)
      .key("hidden");
  // Already serialized JSON, so it is embedded as it stands; written with string() it would reach
  // the interface as one quoted text.
  if (m.hidden) w.raw(m.hidden->serialize());
  else w.null();
  w.key("attachments").begin_array();
  for (const auto& a : m.attachments) write_attachment(w, a);
  w.end_array()
      .key("isRead").boolean(m.is_read)
      .key("isDraft").boolean(m.is_draft)
      .key("isOutgoingPending").boolean(m.is_outgoing_pending)
      .key("hasHtml").boolean(m.has_html)
      .key("messageIdHeader").optional_string(m.message_id_header)
      .key("inReplyTo").optional_string(m.in_reply_to)
      .key("references");
  write_strings(w, m.references);
  w.key("sizeBytes").integer(m.size_bytes).end_object();
}

void write_raw_message(Writer& w, const api::RawMessage& r) {
  w.begin_object()
      .key("headers").string(r.headers)
      .key("raw").string(r.raw)
      .key("messageId").optional_string(r.message_id)
      .end_object();
}

void write_draft(Writer& w, const api::DraftDto& d) {
  w.begin_object().key("id").integer(d.id).key("accountId").integer(d.account_id).key("chatId");
  write_optional_id(w, d.chat_id);
  w.key("inReplyTo").optional_string(d.in_reply_to).key("references");
  write_strings(w, d.references);
  w.key("subject").string(d.subject).key("bodyText").string(d.body_text).key("to");
  write_addresses(w, d.to);
  w.key("cc");
  write_addresses(w, d.cc);
  w.key("bcc");
  write_addresses(w, d.bcc);
  w.key("updatedAt").string(d.updated_at).end_object();
}

void write_search_hit(Writer& w, const api::SearchHitDto& h) {
  w.begin_object().key("messageId").integer(h.message_id).key("chatId");
  write_optional_id(w, h.chat_id);
  w.key("chatTitle").string(h.chat_title)
      .key("subject").string(h.subject)
      .key("snippet").string(h.snippet)
      .key("date").string(h.date)
      .key("fromName").string(h.from_name)
      .end_object();
}

Result<api::DraftInput> read_draft_input(const JsonValue& value) {
  try {
    ObjectReader r(value, "struct DraftInput");
    api::DraftInput d;
    d.account_id = r.required_i64("accountId");
    d.chat_id = r.optional_i64("chatId");
    d.in_reply_to = r.optional_string("inReplyTo");
    d.references = read_strings(r.required_value("references"), "references");
    d.subject = r.required_string("subject");
    d.body_text = r.required_string("bodyText");
    // An empty array is accepted here, so a draft can be stored before it has a recipient; leaving
    // the key out is an error.
    d.to = read_addresses(r.required_value("to"), "to");
    d.cc = read_addresses(r.required_value("cc"), "cc");
    d.bcc = read_addresses(r.required_value("bcc"), "bcc");
    return d;
  } catch (const ReadError& e) {
    return Error(e.text);
  }
}

Result<OutgoingMailInput> read_outgoing_mail(const JsonValue& value) {
  OutgoingMailInput in;
  // An alias, so filling `m` fills the result. The attachments go to `in.attachments` beside it,
  // because they are still undecoded.
  api::OutgoingMail& m = in.mail;
  try {
    // A mail that is no object yields null here and so fails with the message about `to`, which is
    // why it needs no check of its own. An empty list passes: only the array type and its elements
    // are examined.
    m.to = read_addresses(member(value, "to"), "to");
  } catch (const ReadError& e) {
    return Error(e.text);
  }
  // Each list has its own lenient call, so a fault in "cc" empties that list and leaves "bcc" and
  // the others as sent.
  m.cc = lenient([&] { return read_addresses(member(value, "cc"), "cc"); });
  m.bcc = lenient([&] { return read_addresses(member(value, "bcc"), "bcc"); });
  m.reply_to = lenient([&] { return read_addresses(member(value, "replyTo"), "replyTo"); });
  m.references = lenient([&] { return read_strings(member(value, "references"), "references"); });
  // Null has to be sorted out first, since as_list would refuse it: an absent or null key means a
  // mail without files, whereas any other faulty value ends the reading.
  if (const JsonValue& attachments = member(value, "attachments"); !attachments.is_null()) {
    try {
      in.attachments = read_attachments(attachments);
    } catch (const ReadError& e) {
      return Error(e.text);
    }
  }
  // From here on nothing can fail the reading; the choice of helper decides whether a faulty text
  // becomes "" or stays absent.
  m.from_name = text_or_empty(member(value, "fromName"));
  m.from_email = text_or_empty(member(value, "fromEmail"));
  m.subject = text_or_empty(member(value, "subject"));
  m.message_id = text_or_none(member(value, "messageId"));
  m.in_reply_to = text_or_none(member(value, "inReplyTo"));
  m.body_text = text_or_empty(member(value, "bodyText"));
  m.body_html = text_or_none(member(value, "bodyHtml"));
  return in;
}

}  // namespace wrenpost::shell::records
