/*
 * Turns the bytes received so far into a request line, headers and a consumed count, or a status
 * telling why it could not. The loop cuts off one line at a time, gives the first non-empty one to
 * the request-line parser and later ones to the header parser, and ends at an empty line. Nothing
 * is kept between calls, so a caller told incomplete appends what arrives next and passes the
 * whole buffer again.
 */
#include "oauth/request_head.h"

namespace wrenpost::oauth {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool has_control(std::string_view s) {
  // Read as unsigned, because with a signed char the UTF-8 bytes from 0x80 up would be negative
  // and pass for control characters.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  return false;
}

// Splits at runs of white space.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool parse_request_line(std::string_view line, RequestHead& head) {
  if (has_control(line)) return false;
  auto parts = words(line);
  // "GET / HTTP/1.1" gives three words and "GET /" two; the latter leaves version empty, which
  // parse_request_head takes as the end of the head.
  if (parts.size() < 2 || parts.size() > 3) return false;
  head.method = std::string(parts[0]);
  head.target = std::string(parts[1]);
  if (parts.size() == 3) head.version = std::string(parts[2]);
  return true;
}

bool parse_header_line(std::string_view line, RequestHead& head) {
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  // A blank in the name refuses both "Host : x" and a folded continuation such as " more: text".
  if (has_control(name) || name.find_first_of(" \t") != std::string_view::npos) return false;
  std::string_view value = trim(line.substr(colon + 1));
  if (has_control(value)) return false;
  head.headers.emplace_back(std::string(name), std::string(value));
  return true;
}

}  // namespace

std::string_view RequestHead::path() const {
  // The result points into target, so it is valid only while this RequestHead lives and target is
  // unchanged.
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view RequestHead::query() const {
  std::string_view t = target;
  std::size_t q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

HeadParse parse_request_head(std::string_view bytes, const RequestHeadLimits& limits) {
  HeadParse result;
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    if (pos > limits.max_head) {
      result.status = HeadStatus::too_large;
      return result;
    }
    std::size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) {
      std::size_t pending = bytes.size() - pos;
      // The limits apply to an unfinished line too; otherwise a sender that never ends its line
      // would be asked for more bytes without end.
      bool over = pending > limits.max_line || bytes.size() > limits.max_head;
      result.status = over ? HeadStatus::too_large : HeadStatus::incomplete;
      return result;
    }
    std::string_view line = bytes.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > limits.max_line || nl + 1 > limits.max_head) {
      result.status = HeadStatus::too_large;
      return result;
    }
    pos = nl + 1;
    if (first) {
      // Empty lines before the request line are tolerated (RFC 9112, 2.2).
      if (line.empty()) continue;
      if (!parse_request_line(line, result.head)) {
        result.status = HeadStatus::malformed;
        return result;
      }
      first = false;
      // HTTP/0.9-style "GET /" has no headers.
      if (result.head.version.empty()) break;
      continue;
    }
    if (line.empty()) break;
    // Checked before the line is parsed: with the default limit the 100th header is stored and a
    // 101st gives too_large.
    if (result.head.headers.size() >= limits.max_headers) {
      result.status = HeadStatus::too_large;
      return result;
    }
    if (!parse_header_line(line, result.head)) {
      result.status = HeadStatus::malformed;
      return result;
    }
  }
  result.status = HeadStatus::complete;
  // pos is just past the last line end, so body bytes are not counted: "GET / HTTP/1.1\r\n\r\n"
  // consumes 18.
  result.consumed = pos;
  return result;
}

}  // namespace wrenpost::oauth
