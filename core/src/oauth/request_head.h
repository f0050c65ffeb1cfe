#pragma once
// The head of an HTTP/1.x request (request line and header lines) as the loopback redirect listener
// reads it from a browser. Takes bytes, bounds every size, never touches a socket.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenpost::oauth {

struct RequestHead {
  std::string method;
  std::string target;   // as sent, e.g. "/?code=...&state=..."
  std::string version;  // "HTTP/1.1"; empty for a bare "GET /" line
  std::vector<std::pair<std::string, std::string>> headers;

  std::string_view path() const;   // the target up to the first "?"
  std::string_view query() const;  // after the first "?", empty when there is none
};

struct RequestHeadLimits {
  std::size_t max_line = 8192;   // request line and each header line
  std::size_t max_head = 32768;  // all of the head
  std::size_t max_headers = 100;
};

enum class HeadStatus {
  incomplete,  // more bytes are needed
  complete,    // `head` is filled; `consumed` bytes made it
  malformed,   // the request line has no target, or a line is broken
  too_large,   // a limit was passed before the head ended
};

struct HeadParse {
  HeadStatus status = HeadStatus::incomplete;
  RequestHead head;
  std::size_t consumed = 0;
};

// Parses the bytes received so far. Lines end in CRLF or a bare LF; the head ends with an empty line.
HeadParse parse_request_head(std::string_view bytes, const RequestHeadLimits& limits = {});

}  // namespace wrenpost::oauth
