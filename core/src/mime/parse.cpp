#include "mime/parse.h"

#include "clean/html_tree.h"
#include "clean/text_body.h"
#include "mime/body_parts.h"
#include "mime/gmime_support.h"
#include "util/clock.h"
#include "util/encoding.h"
#include "util/mail_text.h"
#include "util/unicode.h"

namespace wrenpost::mime {
namespace {

struct Mailbox {
  std::string name;  // decoded by GMime, may be empty
  std::string address;
};

void flatten(InternetAddressList* list, std::vector<Mailbox>& out, int depth = 0) {
  if (!list || depth > 2) return;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* entry = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(entry)) {
      flatten(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(entry)), out, depth + 1);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(entry)) {
      const char* name = internet_address_get_name(entry);
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry));
      out.push_back({util::valid_utf8(name ? name : ""), util::valid_utf8(addr ? addr : "")});
    }
  }
}

std::vector<Mailbox> mailboxes(GMimeMessage* message, std::string_view header) {
  std::vector<Mailbox> out;
  auto value = last_header(GMIME_OBJECT(message), header);
  if (!value) return out;
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, value->c_str()));
  flatten(list.get(), out);
  return out;
}

std::vector<model::Address> address_list(GMimeMessage* message, std::string_view header) {
  std::vector<model::Address> out;
  for (const Mailbox& m : mailboxes(message, header)) {
    std::string email = util::normalize_email(m.address);
    if (email.empty()) continue;
    model::Address address{std::nullopt, std::move(email)};
    std::string name = decode_encoded_words(m.name);
    if (!name.empty()) address.name = std::move(name);
    out.push_back(std::move(address));
  }
  return out;
}

// The ids of a Message-ID-like header as GMime reads them, without angle brackets.
std::vector<std::string> header_ids(GMimeMessage* message, std::string_view header) {
  std::vector<std::string> ids;
  auto value = last_header(GMIME_OBJECT(message), header);
  if (!value) return ids;
  GMimeReferences* refs = g_mime_references_parse(nullptr, value->c_str());
  if (refs) {
    for (int i = 0; i < g_mime_references_length(refs); ++i)
      ids.push_back(util::valid_utf8(g_mime_references_get_message_id(refs, i)));
    g_mime_references_free(refs);
  }
  if (ids.empty()) {
    char* id = g_mime_utils_decode_message_id(value->c_str());
    if (id) ids.push_back(util::valid_utf8(id));
    g_free(id);
  }
  return ids;
}

std::optional<std::string> single_id(GMimeMessage* message, std::string_view header) {
  std::vector<std::string> ids = header_ids(message, header);
  if (ids.empty()) return std::nullopt;
  std::string id = util::normalize_message_id(ids.back());
  if (id.empty()) return std::nullopt;
  return id;
}

std::string message_date(GMimeMessage* message, const std::optional<std::string>& arrival) {
  if (auto value = last_header(GMIME_OBJECT(message), "Date")) {
    GDateTime* date = g_mime_utils_header_decode_date(value->c_str());
    if (date) {
      std::int64_t seconds = g_date_time_to_unix(date);
      g_date_time_unref(date);
      return util::rfc3339_seconds(seconds);
    }
  }
  if (arrival) return *arrival;
  return util::rfc3339_seconds(util::now_unix_seconds());
}

std::string text_of(GMimeObject* part) {
  if (!GMIME_IS_TEXT_PART(part)) return {};
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  std::string out = util::valid_utf8(text ? text : "");
  g_free(text);
  return out;
}

// The cleaner's view of the bodies. The plain-text body is decoded (or rendered from HTML) only when
// the cleaner asks for it, which it rarely does: a lone part often serves as both bodies, and a
// text/html one would otherwise be parsed twice.
clean::BodySources body_sources(const BodyParts& parts) {
  clean::BodySources bodies;
  if (!parts.html.empty()) {
    GMimeObject* part = parts.html.front();
    std::string type = lower_media_type(part);
    if (type == "text/html" || type == "text/plain") {
      bodies.html = text_of(part);
      bodies.html_is_plain_text = type == "text/plain";
    }
  }
  if (!parts.text.empty()) {
    GMimeObject* part = parts.text.front();
    std::string type = lower_media_type(part);
    if (type == "text/plain" || type == "text/html") {
      bodies.has_text = true;
      bool rendered = type == "text/html";
      bodies.text = [part, rendered] { return rendered ? clean::render_text(text_of(part)) : text_of(part); };
    }
  }
  return bodies;
}

ParsedAttachment attachment_of(GMimeObject* part, std::size_t position) {
  ParsedAttachment a;
  std::string name;
  if (auto found = attachment_filename(part)) name = decode_encoded_words(*found);
  if (util::is_blank(name)) name = "вложение-" + std::to_string(position);
  a.filename = util::sanitize_filename(name);

  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (!has_header(part, "Content-Type") || !type) {
    a.content_type = "application/octet-stream";
  } else {
    const char* media = g_mime_content_type_get_media_type(type);
    const char* sub = g_mime_content_type_get_media_subtype(type);
    a.content_type = media ? media : "application";
    if (sub && *sub) a.content_type += std::string("/") + sub;
  }

  if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (inner) a.data = object_bytes(GMIME_OBJECT(inner));
  } else if (GMIME_IS_PART(part)) {
    a.data = decoded_content(GMIME_PART(part));
  }

  if (auto cid = last_header(part, "Content-ID")) {
    std::string_view v = util::trim(*cid);
    while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
    a.content_id = util::valid_utf8(v);
  }
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(part);
  const char* disposition = d ? g_mime_content_disposition_get_disposition(d) : nullptr;
  a.is_inline = (disposition && g_ascii_strcasecmp(disposition, "inline") == 0) || a.content_id.has_value();
  return a;
}

}  // namespace

Result<ParsedMessage> parse_message(std::string_view raw, const std::optional<std::string>& arrival_date) {
  GPtr<GMimeMessage> message = gmime_parse(raw);
  if (!message) return Error(std::string(kParseError));
  GMimeMessage* m = message.get();
  ParsedMessage p;
  p.message_id = single_id(m, "Message-ID");
  p.in_reply_to = single_id(m, "In-Reply-To");
  if (auto refs = last_header(GMIME_OBJECT(m), "References")) {
    if (refs->find('<') == std::string::npos) {
      // Bare ids ("a@x b@y"): GMime reads only the first of them.
      p.references = util::parse_message_ids(util::valid_utf8(*refs));
    } else {
      for (const std::string& id : header_ids(m, "References"))
        for (std::string& parsed : util::parse_message_ids(id)) p.references.push_back(std::move(parsed));
    }
  }

  if (auto subject = last_header(GMIME_OBJECT(m), "Subject")) {
    char* decoded = g_mime_utils_header_decode_text(nullptr, subject->c_str());
    p.subject = std::string(util::trim(decode_encoded_words(util::valid_utf8(decoded ? decoded : ""))));
    g_free(decoded);
  }

  std::string sender_address;
  std::vector<Mailbox> from = mailboxes(m, "From");
  if (!from.empty()) {
    p.from_name = decode_encoded_words(from.front().name);
    p.from_email = util::normalize_email(from.front().address);
    sender_address = from.front().address;
  }
  p.to = address_list(m, "To");
  p.cc = address_list(m, "Cc");
  p.bcc = address_list(m, "Bcc");
  p.reply_to = address_list(m, "Reply-To");
  p.date = message_date(m, arrival_date);

  BodyParts parts = body_parts_of(m);
  clean::CleanedBody cleaned = clean::split_hidden_parts(body_sources(parts));
  p.body_text = cleaned.text.value_or("");
  p.body_html = std::move(cleaned.html);
  p.hidden = std::move(cleaned.hidden);

  for (std::size_t i = 0; i < parts.attachments.size(); ++i)
    p.attachments.push_back(attachment_of(parts.attachments[i], i + 1));

  p.subject_key = util::subject_key_of(p.subject);
  p.raw_hash = util::sha256_hex(raw);
  p.size = raw.size();
  p.is_bulk = detect_bulk(m, sender_address);
  return p;
}

std::string body_text_of(const ParsedMessage& message) {
  if (!util::is_blank(message.body_text)) return message.body_text;
  if (message.body_html) return util::html_to_text(*message.body_html);
  return message.body_text;
}

std::optional<std::string> attachment_filename(GMimeObject* part) {
  if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(part)) {
    if (const char* name = g_mime_content_disposition_get_parameter(d, "filename")) return util::valid_utf8(name);
  }
  if (GMimeContentType* t = g_mime_object_get_content_type(part)) {
    if (!has_header(part, "Content-Type")) return std::nullopt;
    if (const char* name = g_mime_content_type_get_parameter(t, "name")) return util::valid_utf8(name);
  }
  return std::nullopt;
}

bool detect_bulk(GMimeMessage* message, std::string_view sender_address) {
  GMimeObject* m = GMIME_OBJECT(message);
  for (const char* name : {"List-Unsubscribe", "List-Id", "List-Post", "List-Help", "List-Subscribe", "Feedback-ID"})
    if (has_header(m, name)) return true;
  if (auto v = last_header(m, "Precedence")) {
    std::string lower = util::ascii_lower(*v);
    for (const char* word : {"bulk", "list", "junk"})
      if (lower.find(word) != std::string::npos) return true;
  }
  if (auto v = last_header(m, "Auto-Submitted")) {
    std::string lower = util::ascii_lower(*v);
    if (lower.find("auto-generated") != std::string::npos || lower.find("auto-replied") != std::string::npos)
      return true;
  }
  std::string local = util::normalize_email(sender_address);
  local = local.substr(0, local.find('@'));
  local = local.substr(0, local.find('+'));
  std::string kept;
  for (char c : local)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept += c;
  kept = util::ascii_lower(kept);
  for (const char* robot : {"noreply", "donotreply", "mailerdaemon", "news", "newsletter", "digest", "notify",
                            "notification", "notifications", "bounce"})
    if (kept == robot) return true;
  return false;
}

}  // namespace wrenpost::mime
