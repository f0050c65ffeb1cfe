#include "mime/repair.h"

#include <cstring>

#include "mime/gmime_support.h"
#include "mime/parse.h"
#include "util/regex.h"
#include "util/unicode.h"

namespace wrenpost::mime {
namespace {

constexpr int kMaxDepth = 64;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Every boundary the message declares anywhere (the parts' own headers included).
std::vector<std::string> declared_boundaries(std::string_view raw) {
  static const util::Regex re(R"re((?i)boundary\s*=\s*(?:"([^"\r\n]+)"|([^\s;"]+)))re");
  std::vector<std::string> out;
  re2::StringPiece input(raw.data(), raw.size());
  std::string quoted;
  std::string bare;
  while (out.size() < 64 && re2::RE2::FindAndConsume(&input, re.re(), &quoted, &bare)) {
    std::string b = quoted.empty() ? bare : quoted;
    bool known = false;
    for (const auto& seen : out) known = known || seen == b;
    if (!known && !b.empty()) out.push_back(std::move(b));
    quoted.clear();
    bare.clear();
  }
  return out;
}

// "--boundary" or "--boundary--", trailing white space allowed; sets `closing` for the latter.
bool is_delimiter(std::string_view line, const std::vector<std::string>& boundaries, bool& closing) {
  if (line.size() < 3 || line[0] != '-' || line[1] != '-') return false;
  std::string_view rest = util::trim_end(line.substr(2));
  for (const auto& b : boundaries) {
    if (rest.size() < b.size() || rest.compare(0, b.size(), b) != 0) continue;
    std::string_view tail = rest.substr(b.size());
    if (tail.empty() || tail == "--") {
      closing = !tail.empty();
      return true;
    }
  }
  return false;
}

// A field name (printable ASCII, no space) and its colon: what a header line really starts with.
bool starts_with_field_name(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] > 32 && line[i] < 127 && line[i] != ':') ++i;
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

bool is_header_line(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    if (c < 33 && c != ' ' && c != '\t') return false;
  }
  return true;
}

// A multipart's boundary as its header gives it, valueless parameters ("protected") left out so
// the rest reads.
std::optional<std::string> written_boundary(GMimeObject* part) {
  auto raw = last_header(part, "Content-Type");
  if (!raw) return std::nullopt;
  std::string kept;
  bool quoted = false;
  std::size_t start = 0;
  auto keep = [&](std::string_view piece) {
    if (kept.empty() || piece.find('=') != std::string_view::npos) {
      if (!kept.empty()) kept += ';';
      kept.append(piece);
    }
  };
  for (std::size_t i = 0; i < raw->size(); ++i) {
    char c = (*raw)[i];
    if (c == '"') quoted = !quoted;
    if (c == '\\' && quoted) ++i;
    else if (c == ';' && !quoted) {
      keep(std::string_view(*raw).substr(start, i - start));
      start = i + 1;
    }
  }
  keep(std::string_view(*raw).substr(std::min(start, raw->size())));
  GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, kept.c_str()));
  if (!type) return std::nullopt;
  const char* boundary = g_mime_content_type_get_parameter(type.get(), "boundary");
  if (!boundary || !*boundary) return std::nullopt;
  return std::string(boundary);
}

// The parameter read from the header text after `fix` rewrote it, or GMime's own reading when the
// text needed no fix.
std::optional<std::string> parameter_from(GMimeObject* part, const char* header, const char* name, bool is_type) {
  auto raw = last_header(part, header);
  if (!raw) return std::nullopt;
  std::string value = *raw;
  bool rewritten = false;
  if (value.find("=?") != std::string::npos || !util::is_valid_utf8(value)) {
    // Raw 8-bit bytes are read as one text here: GMime would read each word of them on its own.
    value = header_to_utf8(value);
    rewritten = true;
  }
  if (is_type && has_invalid_media_type(part)) {
    std::size_t semicolon = value.find(';');
    value = "text/plain" + (semicolon == std::string::npos ? std::string() : value.substr(semicolon));
    rewritten = true;
  }
  const char* found = nullptr;
  std::optional<std::string> out;
  if (!rewritten) {
    if (is_type) {
      if (GMimeContentType* t = g_mime_object_get_content_type(part)) found = g_mime_content_type_get_parameter(t, name);
    } else if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(part)) {
      found = g_mime_content_disposition_get_parameter(d, name);
    }
    if (found) out = util::valid_utf8(found);
    return out;
  }
  if (is_type) {
    GPtr<GMimeContentType> t(g_mime_content_type_parse(nullptr, value.c_str()));
    if (t && (found = g_mime_content_type_get_parameter(t.get(), name))) out = util::valid_utf8(found);
  } else {
    GPtr<GMimeContentDisposition> d(g_mime_content_disposition_parse(nullptr, value.c_str()));
    if (d && (found = g_mime_content_disposition_get_parameter(d.get(), name))) out = util::valid_utf8(found);
  }
  return out;
}

// GMime folds a parameter that needs encoding (an 8-bit value) forever when its name is 70-72 bytes
// long, and setting the boundary writes the whole type again. No real parameter name is that long:
// the type is written anew with the boundary and without such names.
constexpr std::size_t kLongestParameterName = 64;

void set_boundary(GMimeObject* object, const std::string& boundary) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return;
  GPtr<GMimeContentType> rewritten(
      g_mime_content_type_new(g_mime_content_type_get_media_type(type), g_mime_content_type_get_media_subtype(type)));
  GMimeParamList* params = g_mime_content_type_get_parameters(type);
  for (int i = 0; params && i < g_mime_param_list_length(params); ++i) {
    GMimeParam* param = g_mime_param_list_get_parameter_at(params, i);
    const char* name = g_mime_param_get_name(param);
    const char* value = g_mime_param_get_value(param);
    if (name && value && std::strlen(name) <= kLongestParameterName && g_ascii_strcasecmp(name, "boundary") != 0)
      g_mime_content_type_set_parameter(rewritten.get(), name, value);
  }
  g_mime_content_type_set_parameter(rewritten.get(), "boundary", boundary.c_str());
  g_mime_object_set_content_type(object, rewritten.get());
}

void recover_in(GMimeObject* object, int depth) {
  if (depth > kMaxDepth || !object) return;
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner) recover_in(g_mime_message_get_mime_part(inner), depth + 1);
    return;
  }
  if (!GMIME_IS_MULTIPART(object)) return;
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  if (g_mime_multipart_get_count(multipart) == 0) {
    const char* prologue = g_mime_multipart_get_prologue(multipart);
    std::optional<std::string> boundary = prologue ? written_boundary(object) : std::nullopt;
    if (boundary) {
      std::string entity = "Content-Type: multipart/mixed; boundary=\"" + *boundary + "\"\r\n\r\n" + prologue;
      GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(entity.data(), entity.size()));
      GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
      g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
      GPtr<GMimeObject> parsed(g_mime_parser_construct_part(parser.get(), nullptr));
      if (parsed && GMIME_IS_MULTIPART(parsed.get())) {
        GMimeMultipart* found = GMIME_MULTIPART(parsed.get());
        for (int i = 0; i < g_mime_multipart_get_count(found); ++i)
          g_mime_multipart_add(multipart, g_mime_multipart_get_part(found, i));
        g_mime_multipart_set_prologue(multipart, g_mime_multipart_get_prologue(found));
        g_mime_multipart_set_epilogue(multipart, g_mime_multipart_get_epilogue(found));
        set_boundary(object, *boundary);
      }
    }
  }
  for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
    recover_in(g_mime_multipart_get_part(multipart, i), depth + 1);
}

// The line of `text` starting at `pos`, without its line break; `next` is set past the break.
std::string_view line_at(std::string_view text, std::size_t pos, std::size_t& next) {
  std::size_t nl = text.find('\n', pos);
  next = nl == std::string_view::npos ? text.size() : nl + 1;
  std::string_view bare = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
  if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
  return bare;
}

// Where the next header line of the header block that goes on at `pos` starts, or npos when the
// block ends (blank line, boundary, end of text) before one.
std::size_t next_header_line(std::string_view text, std::size_t pos, const std::vector<std::string>& boundaries) {
  while (pos < text.size()) {
    std::size_t next = 0;
    std::string_view bare = line_at(text, pos, next);
    bool closing = false;
    if (bare.empty() || is_delimiter(bare, boundaries, closing)) return std::string_view::npos;
    if (starts_with_field_name(bare)) return pos;
    pos = next;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view prepare_for_parse(std::string_view raw, std::string& storage) {
  std::size_t skip = 0;
  while (skip < raw.size() && (raw[skip] == ' ' || raw[skip] == '\t' || raw[skip] == '\r' || raw[skip] == '\n'))
    ++skip;
  std::string_view text = raw.substr(skip);
  const std::vector<std::string> boundaries = declared_boundaries(text);
  bool changed = skip > 0;
  std::size_t copied = 0;  // bytes of `text` already in `storage`
  auto begin_copy = [&](std::size_t upto) {
    if (!changed || storage.empty()) {
      storage.clear();
      storage.reserve(text.size() + 64);
    }
    storage.append(text.substr(copied, upto - copied));
    copied = upto;
    changed = true;
  };
  bool in_headers = true;
  // Text that starts with no header at all is no message: it stays for the parser to refuse.
  bool top_has_header = false;
  bool at_top = true;
  // A header line known to come later in the current header block (so lines before it are broken
  // folds, not content).
  std::size_t header_ahead = std::string_view::npos;
  auto header_follows = [&](std::size_t line_start, std::size_t line_end) {
    if (header_ahead != std::string_view::npos && header_ahead > line_start) return true;
    header_ahead = next_header_line(text, line_end, boundaries);
    return header_ahead != std::string_view::npos;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = 0;
    std::string_view bare = line_at(text, pos, next);
    std::string_view line = text.substr(pos, next - pos);
    bool closing = false;
    const bool delimiter = is_delimiter(bare, boundaries, closing);
    if (delimiter && pos >= 1 && text[pos - 1] == '\n' && (pos < 2 || text[pos - 2] != '\r') &&
        line.size() > bare.size() + 1) {
      // GMime takes a CRLF boundary line's break before it as CRLF too, and would cut the part's
      // last byte with it.
      begin_copy(pos - 1);
      storage += '\r';
    }
    if (in_headers) {
      if (pos == 0 && bare.rfind("From ", 0) == 0) {
        // An mbox separator line: the parser skips it.
      } else if (bare.empty()) {
        in_headers = false;
      } else if (bare.front() == ' ' || bare.front() == '\t' || (is_header_line(bare) && !delimiter)) {
        top_has_header = true;
        if (bare.find('\0') != std::string_view::npos) {
          begin_copy(pos);
          for (char c : line) {
            if (c == '\0') storage += kReplacement;
            else storage += c;
          }
          copied = next;
        }
      } else if ((!at_top || top_has_header) && header_follows(pos, next)) {
        // A header wrapped without indentation, with more headers after it: a fold of the header
        // before it.
        begin_copy(pos);
        storage += ' ';
      } else if (!at_top || top_has_header) {
        // Content right after the headers: end them as a blank line would have.
        begin_copy(pos);
        storage += line.size() > bare.size() + 1 ? "\r\n" : "\n";
        in_headers = false;
      } else {
        in_headers = false;
      }
    }
    if (delimiter) {
      in_headers = !closing;
      at_top = false;
    }
    pos = next;
  }
  if (!changed) return raw;
  if (copied == 0 && storage.empty()) return text;
  storage.append(text.substr(copied));
  return storage;
}

void recover_lost_parts(GMimeMessage* message) { recover_in(g_mime_message_get_mime_part(message), 0); }

std::optional<std::string> content_type_parameter(GMimeObject* part, const char* name) {
  return parameter_from(part, "Content-Type", name, true);
}

std::optional<std::string> disposition_parameter(GMimeObject* part, const char* name) {
  return parameter_from(part, "Content-Disposition", name, false);
}

PartParents part_parents(GMimeMessage* message) {
  PartParents parents;
  GMimeObject* root = g_mime_message_get_mime_part(message);
  if (!root) return parents;
  parents.emplace(root, nullptr);
  std::vector<std::pair<GMimeObject*, int>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [object, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxDepth || !GMIME_IS_MULTIPART(object)) continue;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      GMimeObject* child = g_mime_multipart_get_part(multipart, i);
      parents.emplace(child, object);
      pending.emplace_back(child, depth + 1);
    }
  }
  return parents;
}

std::string attached_message_bytes(const PartParents& parents, GMimeMessagePart* part, std::string_view input) {
  GMimeMessage* inner = g_mime_message_part_get_message(part);
  if (!inner) return {};
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(inner));
  if (!headers || g_mime_header_list_get_count(headers) == 0) return {};
  GMimeHeader* first = g_mime_header_list_get_header_at(headers, 0);
  const gint64 offset = g_mime_header_get_offset(first);
  const char* name = g_mime_header_get_name(first);
  if (offset < 0 || static_cast<std::size_t>(offset) >= input.size() || !name) return {};
  const auto start = static_cast<std::size_t>(offset);
  // Offsets of parts recovered from a second parse do not point into `input`: check before trusting.
  if (input.compare(start, std::strlen(name), name) != 0) return {};
  auto found_parent = parents.find(GMIME_OBJECT(part));
  if (found_parent == parents.end()) return {};
  std::size_t end = input.size();
  if (GMimeObject* parent = found_parent->second) {
    std::optional<std::string> boundary = written_boundary(parent);
    if (!boundary) return {};
    std::size_t found = input.find("\n--" + *boundary, start);
    if (found == std::string_view::npos) return {};
    end = found;
    if (end > start && input[end - 1] == '\r') --end;
  }
  return std::string(input.substr(start, end - start));
}

}  // namespace wrenpost::mime
