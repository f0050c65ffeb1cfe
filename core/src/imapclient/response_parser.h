#pragma once
// Turns the bytes a server sends into whole responses. Knows nothing of sockets: feed it bytes in
// pieces of any size and take responses out; a response split at any byte parses the same.
// Every size is bounded, so a hostile server costs at most the limits below.
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imapclient/response.h"
#include "util/error.h"

namespace wrenpost::imapclient {

struct ParserLimits {
  std::size_t max_line = 4 * 1024 * 1024;        // one line, literals not counted
  std::size_t max_literal = 64 * 1024 * 1024;    // one literal
  std::size_t max_response = 128 * 1024 * 1024;  // one whole response with its literals
  std::size_t max_depth = 32;                    // nested parentheses
};

// A literal is read into a string of its own, of the size announced, which the response's value
// then takes: a 30 MB message body is held once, not in the line buffer and again as a copy.
class ResponseParser {
 public:
  // Asked with the size of each literal as it is announced, before any of its bytes is held:
  // false refuses it, and the parser fails with an error of kind too_long.
  using LiteralGate = std::function<bool(std::size_t size)>;

  explicit ResponseParser(ParserLimits limits = {}) : limits_(limits) {}

  // The gate for the literals announced from now on; an empty one admits every literal.
  void gate_literals(LiteralGate gate) { gate_ = std::move(gate); }

  void feed(std::string_view bytes);
  // The next whole response; nothing while more bytes are needed; an error "parse: ..." when the
  // bytes break the grammar or a limit. After an error the parser stays failed.
  Result<std::optional<Response>> next();
  // Bytes held for responses not yet taken.
  std::size_t buffered() const { return buffer_.size() - start_ + literal_bytes_; }

 private:
  // A response whose bytes have all arrived: where its lines end in the buffer, and its literals.
  struct Arrived {
    std::size_t end = 0;
    std::vector<std::string> literals;
  };
  // Takes the line that ends the buffer: a literal announced at its end comes next, else the
  // response is whole.
  void line_arrived();
  void fail(Error error);

  ParserLimits limits_;
  LiteralGate gate_;
  std::string buffer_;            // the lines of the responses, their literals left out
  std::size_t start_ = 0;         // first byte of the first response not taken
  std::size_t segment_ = 0;       // first byte of the line being assembled
  std::size_t assembling_ = 0;    // bytes of the response being assembled, literals included
  std::vector<std::string> literals_;  // of the response being assembled
  std::size_t literal_left_ = 0;  // bytes of its last literal still to come
  std::size_t literal_bytes_ = 0; // held in literals of responses not yet taken
  std::deque<Arrived> arrived_;
  std::optional<Error> failed_;
};

// Parses exactly one complete response (with its final CRLF).
Result<Response> parse_response(std::string_view bytes, const ParserLimits& limits = {});

}  // namespace wrenpost::imapclient
