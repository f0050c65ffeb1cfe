#include "mime/parse.h"

#include <cctype>
#include <unordered_set>

#include "clean/html_body.h"
#include "clean/html_tree.h"
#include "clean/text_body.h"
#include "mime/body_parts.h"
#include "mime/charsets.h"
#include "mime/gmime_support.h"
#include "mime/repair.h"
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

// "Big Bug bb@bug.com": no angle brackets, so the address parser finds no mailbox. Each word that
// looks like an address is one; a lone address keeps the other words as its name.
std::vector<Mailbox> loose_mailboxes(std::string_view text) {
  std::vector<Mailbox> out;
  std::string name;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of(" \t\r\n,;", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    while (!word.empty() && std::string_view("<>\"'()[]").find(word.front()) != std::string_view::npos) word.remove_prefix(1);
    while (!word.empty() && std::string_view("<>\"'()[].").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    if (word.empty()) continue;
    std::size_t at = word.find('@');
    if (at != std::string_view::npos && at > 0 && at + 1 < word.size()) {
      out.push_back({"", std::string(word)});
    } else {
      if (!name.empty()) name += ' ';
      name.append(word);
    }
  }
  if (out.size() == 1) out.front().name = name;
  return out;
}

std::vector<Mailbox> mailboxes(GMimeMessage* message, std::string_view header) {
  std::vector<Mailbox> out;
  auto value = last_header(GMIME_OBJECT(message), header);
  if (!value) return out;
  std::string text = header_to_utf8(*value);
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
  flatten(list.get(), out);
  // Only a header the address parser found nothing in at all (an empty group is something).
  if (out.empty() && (!list || internet_address_list_length(list.get()) == 0))
    out = loose_mailboxes(decode_encoded_words(text));
  return out;
}

// An address a chat can be keyed on: a local part and a domain; no replacement characters (a NUL
// or broken bytes were there), no control characters, white space, ":" or ";" (the remains of a
// group such as "Undisclosed-Recipient:;").
bool usable_address(std::string_view address) {
  if (address.empty() || address.find("\xEF\xBF\xBD") != std::string_view::npos) return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F || c == ':' || c == ';') return false;
  const std::size_t at = address.rfind('@');
  return at != std::string_view::npos && at > 0 && at + 1 < address.size();
}

std::vector<model::Address> address_list(GMimeMessage* message, std::string_view header) {
  std::vector<model::Address> out;
  for (const Mailbox& m : mailboxes(message, header)) {
    std::string email = util::normalize_email(m.address);
    if (email.empty() || !usable_address(email)) continue;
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

// GMime knows zone names only in upper case ("cst" would read as UTC).
std::string zone_upper(std::string value) {
  std::size_t end = util::trim_end(value).size();
  std::size_t start = end;
  while (start > 0 && std::isalpha(static_cast<unsigned char>(value[start - 1]))) --start;
  if (start < end && start > 0 && (value[start - 1] == ' ' || value[start - 1] == '\t'))
    value.replace(start, end - start, util::ascii_upper(std::string_view(value).substr(start, end - start)));
  return value;
}

std::string message_date(GMimeMessage* message, const std::optional<std::string>& arrival) {
  if (auto value = last_header(GMIME_OBJECT(message), "Date")) {
    GDateTime* date = g_mime_utils_header_decode_date(zone_upper(*value).c_str());
    if (date) {
      std::int64_t seconds = g_date_time_to_unix(date);
      g_date_time_unref(date);
      return util::rfc3339_seconds(seconds);
    }
  }
  if (arrival) return *arrival;
  return util::rfc3339_seconds(util::now_unix_seconds());
}

// A text part's content as UTF-8, read with its length (a NUL does not end it). Without a declared
// charset an HTML part's own <meta charset> counts, then the bytes' most likely charset.
std::string text_of(GMimeObject* part) {
  if (!GMIME_IS_PART(part)) return {};
  std::string bytes = decoded_content(GMIME_PART(part));
  std::optional<std::string> charset = content_type_parameter(part, "charset");
  if (!charset && lower_media_type(part) == "text/html") charset = html_meta_charset(bytes);
  return text_to_utf8(std::move(bytes), charset);
}

bool is_text(const std::string& type) { return type == "text/plain" || type == "text/html"; }

// A text's words alone, for telling whether two parts say the same.
std::string words_of(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Text parts side by side in a multipart/mixed that say the same (a plain and an HTML copy of one
// text): each is shown once. `parts` are the text parts of a body list.
std::vector<GMimeObject*> without_repeats(const std::vector<GMimeObject*>& parts) {
  if (parts.size() < 2) return parts;
  std::vector<GMimeObject*> kept;
  std::unordered_set<std::string> seen;
  for (GMimeObject* part : parts) {
    const bool html = lower_media_type(part) == "text/html";
    std::string words = words_of(html ? clean::render_text(text_of(part)) : text_of(part));
    if (words.empty() || seen.insert(std::move(words)).second) kept.push_back(part);
  }
  return kept;
}

// Every text part of the text list in order, HTML ones rendered as text.
std::string joined_text(const std::vector<GMimeObject*>& parts) {
  std::vector<GMimeObject*> texts;
  for (GMimeObject* part : parts)
    if (is_text(lower_media_type(part))) texts.push_back(part);
  std::string out;
  for (GMimeObject* part : without_repeats(texts)) {
    std::string text = lower_media_type(part) == "text/html" ? clean::render_text(text_of(part)) : text_of(part);
    if (!out.empty() && !text.empty()) out += "\n\n";
    out += text;
  }
  return out;
}

// The cleaner's view of the bodies: every text part of a chosen list joined in order. The
// plain-text body is decoded (or rendered from HTML) only when the cleaner asks for it, which it
// rarely does: a lone part often serves as both bodies, and a text/html one would otherwise be
// parsed twice.
clean::BodySources body_sources(const BodyParts& parts) {
  clean::BodySources bodies;
  std::vector<GMimeObject*> html_texts;
  bool all_plain = true;
  for (GMimeObject* part : parts.html) {
    std::string type = lower_media_type(part);
    if (!is_text(type)) continue;
    html_texts.push_back(part);
    all_plain = all_plain && type == "text/plain";
  }
  if (html_texts.size() == 1 || (!html_texts.empty() && all_plain)) {
    bodies.html = all_plain ? joined_text(html_texts) : text_of(html_texts.front());
    bodies.html_is_plain_text = all_plain;
  } else if (!html_texts.empty()) {
    std::string html;
    for (GMimeObject* part : without_repeats(html_texts)) {
      if (!html.empty()) html += "<br>";  // parts are not glued into one line
      if (lower_media_type(part) == "text/html") html += text_of(part);
      else html += clean::plain_text_to_html(text_of(part));
    }
    bodies.html = std::move(html);
  }
  bool any_text = false;
  for (GMimeObject* part : parts.text) any_text = any_text || is_text(lower_media_type(part));
  if (any_text) {
    bodies.has_text = true;
    bodies.text = [list = parts.text] { return joined_text(list); };
  }
  return bodies;
}

std::optional<std::string> content_id_of(GMimeObject* part) {
  auto cid = last_header(part, "Content-ID");
  if (!cid) return std::nullopt;
  std::string_view v = util::trim(*cid);
  while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
  return util::valid_utf8(v);
}

// Inline pictures (and sound, video) among the shown bodies are listed with the attachments: the
// interface finds there both those the HTML places by cid: and those nothing else would show.
void list_inline_media(const BodyParts& parts, std::vector<GMimeObject*>& attachments) {
  std::unordered_set<GMimeObject*> listed(attachments.begin(), attachments.end());
  for (GMimeObject* part : parts.html) {
    if (is_text(lower_media_type(part)) || GMIME_IS_MULTIPART(part)) continue;
    if (listed.insert(part).second) attachments.push_back(part);
  }
}

// What a nameless part's numbered name ends in, where a program opening the file needs it.
std::string_view fallback_extension(std::string_view content_type) {
  if (content_type == "text/calendar") return ".ics";
  return {};
}

ParsedAttachment attachment_of(GMimeObject* part, std::size_t position, std::string_view input,
                               std::optional<PartParents>& parents, GMimeMessage* root) {
  ParsedAttachment a;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (!has_header(part, "Content-Type") || !type) {
    // A part of a multipart/digest is a message unless it says otherwise.
    a.content_type = GMIME_IS_MESSAGE_PART(part) ? "message/rfc822" : "application/octet-stream";
  } else if (has_invalid_media_type(part)) {
    a.content_type = "text/plain";
  } else {
    const char* media = g_mime_content_type_get_media_type(type);
    const char* sub = g_mime_content_type_get_media_subtype(type);
    a.content_type = media ? media : "application";
    if (sub && *sub) a.content_type += std::string("/") + sub;
  }

  std::string name;
  if (auto found = attachment_filename(part)) name = decode_encoded_words(*found);
  if (util::is_blank(name))
    name = "вложение-" + std::to_string(position) + std::string(fallback_extension(util::ascii_lower(a.content_type)));
  a.filename = util::sanitize_filename(name);

  if (GMIME_IS_MESSAGE_PART(part)) {
    // The attached message as it was sent, not as the parser would write it again.
    if (!parents) parents = part_parents(root);
    a.data = attached_message_bytes(*parents, GMIME_MESSAGE_PART(part), input);
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (a.data.empty() && inner) a.data = object_bytes(GMIME_OBJECT(inner));
  } else if (GMIME_IS_PART(part)) {
    a.data = decoded_content(GMIME_PART(part));
  }

  a.content_id = content_id_of(part);
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(part);
  const char* disposition = d ? g_mime_content_disposition_get_disposition(d) : nullptr;
  a.is_inline = (disposition && g_ascii_strcasecmp(disposition, "inline") == 0) || a.content_id.has_value();
  return a;
}

}  // namespace

Result<ParsedMessage> parse_message(std::string_view raw, const std::optional<std::string>& arrival_date) {
  std::string repaired;
  const std::string_view input = prepare_for_parse(raw, repaired);
  GPtr<GMimeMessage> message = gmime_parse(input);
  if (!message) return Error(std::string(kParseError));
  GMimeMessage* m = message.get();
  recover_lost_parts(m);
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

  if (auto subject = last_header(GMIME_OBJECT(m), "Subject"))
    p.subject = std::string(util::trim(decode_encoded_words(header_to_utf8(*subject))));

  std::string sender_address;
  std::vector<Mailbox> from = mailboxes(m, "From");
  if (!from.empty() && usable_address(from.front().address)) {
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
  p.body_text = std::move(cleaned.text).value_or("");
  p.body_html = std::move(cleaned.html);
  p.hidden = std::move(cleaned.hidden);

  list_inline_media(parts, parts.attachments);
  std::optional<PartParents> parents;  // found once, for the first attached message
  for (std::size_t i = 0; i < parts.attachments.size(); ++i)
    p.attachments.push_back(attachment_of(parts.attachments[i], i + 1, input, parents, m));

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
  if (auto name = disposition_parameter(part, "filename")) return name;
  return content_type_parameter(part, "name");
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
