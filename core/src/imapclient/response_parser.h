#pragma once
// Turns the bytes a server sends into whole responses. Knows nothing of sockets: feed it bytes in
// pieces of any size and take responses out; a response split at any byte parses the same.
// Every size is bounded, so a hostile server costs at most the limits below.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "imapclient/response.h"
#include "util/error.h"

namespace wrenpost::imapclient {

struct ParserLimits {
  std::size_t max_line = 4 * 1024 * 1024;        // one line, literals not counted
  std::size_t max_literal = 64 * 1024 * 1024;    // one literal
  std::size_t max_response = 128 * 1024 * 1024;  // one whole response with its literals
  std::size_t max_depth = 32;                    // nested parentheses
};

class ResponseParser {
 public:
  explicit ResponseParser(ParserLimits limits = {}) : limits_(limits) {}

  void feed(std::string_view bytes);
  // The next whole response; nothing while more bytes are needed; an error "parse: ..." when the
  // bytes break the grammar or a limit. After an error the parser stays failed.
  Result<std::optional<Response>> next();
  // Bytes held for responses not yet complete.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  Result<std::optional<std::size_t>> find_end();

  ParserLimits limits_;
  std::string buffer_;
  std::size_t start_ = 0;         // first byte of the response being assembled
  std::size_t segment_ = 0;       // first byte of its current line (after the last literal)
  std::optional<Error> failed_;
};

// Parses exactly one complete response (with its final CRLF).
Result<Response> parse_response(std::string_view bytes, const ParserLimits& limits = {});

}  // namespace wrenpost::imapclient
