#include "mime/gmime_support.h"

#include <iconv.h>

#include <cstring>
#include <iterator>
#include <mutex>

#include "mime/view_stream.h"
#include "util/gmime_init.h"
#include "util/unicode.h"

namespace wrenpost::mime {

namespace {

// glibc unloads a charset converter module shortly after its last descriptor is closed and loads
// it again (dlopen, relocation, a global lock) on the next open. GMime opens and closes a
// descriptor for every decoded header word and text part, so with mail in legacy charsets the
// parsing threads spent their time loading the same modules over and over. One descriptor held
// for each charset common in mail keeps its module loaded for the life of the process.
void hold_common_converters() {
  static constexpr const char* kCharsets[] = {
      "KOI8-R",       "KOI8-U",       "WINDOWS-1251", "CP866",        "ISO-8859-5",   "ISO-8859-1",
      "ISO-8859-2",   "ISO-8859-15",  "WINDOWS-1250", "WINDOWS-1252", "ISO-2022-JP",  "SHIFT_JIS",
      "EUC-JP",       "GB18030",      "BIG5",         "EUC-KR",       "UTF-7"};
  static iconv_t held[std::size(kCharsets)];
  for (std::size_t i = 0; i < std::size(kCharsets); ++i) held[i] = iconv_open("UTF-8", kCharsets[i]);
  (void)held;
}

}  // namespace

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] {
    util::ensure_gmime_initialised();
    hold_common_converters();
  });
}

GPtr<GMimeMessage> gmime_parse(std::string_view raw) {
  ensure_gmime();
  GPtr<GMimeStream> stream(view_stream_new(raw));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

namespace {

GMimeHeader* last_header_entry(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (!list) return nullptr;
  for (int i = g_mime_header_list_get_count(list) - 1; i >= 0; --i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* header_name = g_mime_header_get_name(header);
    if (header_name && std::strlen(header_name) == name.size() &&
        g_ascii_strncasecmp(header_name, name.data(), name.size()) == 0)
      return header;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> last_header(GMimeObject* object, std::string_view name) {
  GMimeHeader* header = last_header_entry(object, name);
  if (!header) return std::nullopt;
  const char* raw = g_mime_header_get_raw_value(header);
  if (!raw) return std::string();
  char* unfolded = g_mime_utils_header_unfold(raw);
  std::string value = unfolded ? unfolded : "";
  g_free(unfolded);
  return value;
}

bool has_header(GMimeObject* object, std::string_view name) { return last_header_entry(object, name) != nullptr; }

std::string object_bytes(GMimeObject* object) {
  GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(object, nullptr, stream.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string decoded_content(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  GMimeStream* source = g_mime_data_wrapper_get_stream(content);
  if (!source) return {};
  // Read through the decoding filter straight into the string: a memory stream in between would
  // hold a second copy of a large body (and grow by doubling).
  g_mime_stream_reset(source);
  GPtr<GMimeStream> decoded(g_mime_stream_filter_new(source));
  switch (g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE: {
      GMimeFilter* filter = g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(content), FALSE);
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.get()), filter);
      g_object_unref(filter);
      break;
    }
    default:
      break;
  }
  std::string out;
  // Decoding never makes the content longer than its encoded form, and Base64 makes three bytes
  // of every four characters.
  const gint64 encoded_length = g_mime_stream_length(source);
  if (encoded_length > 0) {
    const auto encoded = static_cast<std::size_t>(encoded_length);
    const bool base64 = g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64;
    out.reserve(base64 ? encoded / 4 * 3 + 3 : encoded);
  }
  char buffer[64 * 1024];
  for (ssize_t n; (n = g_mime_stream_read(decoded.get(), buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  g_mime_stream_reset(source);
  return out;
}

bool has_invalid_media_type(GMimeObject* object) {
  auto raw = last_header(object, "Content-Type");
  if (!raw) return false;
  std::string_view type = util::trim(std::string_view(*raw).substr(0, raw->find(';')));
  return type.find('/') == std::string_view::npos;
}

std::string lower_media_type(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return "text/plain";
  const char* media = g_mime_content_type_get_media_type(type);
  const char* sub = g_mime_content_type_get_media_subtype(type);
  std::string out = util::ascii_lower(std::string(media ? media : "") + "/" + (sub ? sub : ""));
  // GMime's reading of a type it could not parse.
  if (out == "application/octet-stream" && has_invalid_media_type(object)) return "text/plain";
  return out;
}

}  // namespace wrenpost::mime
