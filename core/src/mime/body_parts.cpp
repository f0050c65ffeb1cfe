#include "mime/body_parts.h"

#include <string>
#include <tuple>
#include <utility>

#include "mime/gmime_support.h"
#include "mime/parse.h"

namespace wrenpost::mime {
namespace {

// Parts nested deeper than this are not looked at (GMime has parsed them; their bytes stay in the
// raw message). Real mail nests a handful of levels.
constexpr int kMaxDepth = 64;

bool is_inline_media(const std::string& type) {
  return type.rfind("image/", 0) == 0 || type.rfind("audio/", 0) == 0 || type.rfind("video/", 0) == 0;
}

bool disposition_is_attachment(GMimeObject* part) {
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(part);
  if (!d) return false;
  const char* value = g_mime_content_disposition_get_disposition(d);
  return value && g_ascii_strcasecmp(value, "attachment") == 0;
}

void append(std::vector<GMimeObject*>& to, const std::vector<GMimeObject*>& from, std::size_t start) {
  for (std::size_t i = start; i < from.size(); ++i) to.push_back(from[i]);
}

// The entries list[from, to) left in place of everything from `start` on.
void keep_only(std::vector<GMimeObject*>& list, std::size_t start, std::size_t from, std::size_t to) {
  std::vector<GMimeObject*> kept(list.begin() + static_cast<long>(from), list.begin() + static_cast<long>(to));
  list.resize(start);
  list.insert(list.end(), kept.begin(), kept.end());
}

// `text` and `html` are null when that list has been given up for this alternative branch.
void parse_structure(const std::vector<GMimeObject*>& parts, const std::string& multipart_type, bool in_alternative,
                     std::vector<GMimeObject*>* html, std::vector<GMimeObject*>* text,
                     std::vector<GMimeObject*>& attachments, int depth) {
  const long text_length = text ? static_cast<long>(text->size()) : -1;
  const long html_length = html ? static_cast<long>(html->size()) : -1;
  // The entries the last alternative to give one added to each list.
  std::size_t text_from = 0, text_to = 0, html_from = 0, html_to = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    GMimeObject* part = parts[i];
    const std::size_t text_before = text ? text->size() : 0;
    const std::size_t html_before = html ? html->size() : 0;
    const auto note_added = [&] {
      if (multipart_type != "alternative") return;
      if (text && text->size() > text_before) std::tie(text_from, text_to) = std::pair(text_before, text->size());
      if (html && html->size() > html_before) std::tie(html_from, html_to) = std::pair(html_before, html->size());
    };
    std::string type = lower_media_type(part);
    bool is_multipart = GMIME_IS_MULTIPART(part);
    bool has_name = attachment_filename(part).has_value();
    bool is_inline = !disposition_is_attachment(part) &&
                     (type == "text/plain" || type == "text/html" || is_inline_media(type)) &&
                     (i == 0 || (multipart_type != "related" && (is_inline_media(type) || !has_name)));
    if (is_multipart) {
      if (depth >= kMaxDepth) continue;
      std::string sub = type.substr(type.find('/') + 1);
      std::vector<GMimeObject*> children;
      GMimeMultipart* multipart = GMIME_MULTIPART(part);
      for (int k = 0; k < g_mime_multipart_get_count(multipart); ++k)
        children.push_back(g_mime_multipart_get_part(multipart, k));
      parse_structure(children, sub, in_alternative || sub == "alternative", html, text, attachments, depth + 1);
      note_added();
    } else if (is_inline) {
      if (multipart_type == "alternative") {
        if (type == "text/plain") {
          if (text) text->push_back(part);
        } else if (type == "text/html") {
          if (html) html->push_back(part);
        } else {
          attachments.push_back(part);
        }
        note_added();
        continue;
      }
      if (in_alternative) {
        if (type == "text/plain") html = nullptr;
        if (type == "text/html") text = nullptr;
      }
      if (text) text->push_back(part);
      if (html) html->push_back(part);
      if ((!text || !html) && is_inline_media(type)) attachments.push_back(part);
    } else {
      attachments.push_back(part);
    }
  }
  if (multipart_type == "alternative") {
    // The alternatives say the same thing: only the last of them each list can show is shown
    // (RFC 2046), not all of them one after the other.
    if (text && text_to > text_from) keep_only(*text, static_cast<std::size_t>(text_length), text_from, text_to);
    if (html && html_to > html_from) keep_only(*html, static_cast<std::size_t>(html_length), html_from, html_to);
  }
  if (multipart_type == "alternative" && text && html) {
    if (text_length == static_cast<long>(text->size()) && html_length != static_cast<long>(html->size()))
      append(*text, *html, static_cast<std::size_t>(html_length));
    if (html_length == static_cast<long>(html->size()) && text_length != static_cast<long>(text->size()))
      append(*html, *text, static_cast<std::size_t>(text_length));
  }
}

}  // namespace

BodyParts body_parts_of(GMimeMessage* message) {
  BodyParts result;
  GMimeObject* root = g_mime_message_get_mime_part(message);
  if (!root) return result;
  parse_structure({root}, "", false, &result.html, &result.text, result.attachments, 0);
  return result;
}

}  // namespace wrenpost::mime
