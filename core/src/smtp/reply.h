#pragma once
// SMTP replies as bytes come off the wire: multi-line replies, codes and EHLO keywords.
// Pure parsing, no I/O; every size is bounded so a hostile server cannot make us buffer forever.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace wrenpost::smtp {

struct Reply {
  int code = 0;                    // three digits, 200..599
  std::vector<std::string> lines;  // the text after "NNN-" / "NNN ", one entry per line

  bool positive() const { return code >= 200 && code < 400; }
  bool transient() const { return code >= 400 && code < 500; }
  bool permanent() const { return code >= 500; }
  // Lines joined by a space, control characters made visible-safe (for error texts).
  std::string text() const;
};

inline constexpr std::size_t kMaxReplyLine = 4096;
inline constexpr std::size_t kMaxReplyLines = 256;

// Incremental: feed whatever the socket gave, then take complete replies one by one.
class ReplyParser {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // A complete reply, or nullopt when more bytes are needed; an error for a malformed reply,
  // an overlong line, too many lines, or mixed codes inside one reply.
  Result<std::optional<Reply>> next();
  // Bytes received but not yet part of a reply (a server must send nothing after the STARTTLS go-ahead).
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // start of the first line of the pending reply not yet checked
  Reply pending_;
};

// What an EHLO reply advertises. Mechanism names are upper-cased, first occurrence kept.
struct EhloInfo {
  bool starttls = false;
  bool pipelining = false;
  bool smtputf8 = false;
  bool eightbitmime = false;
  std::optional<std::uint64_t> size_limit;  // SIZE n (0 means "no fixed limit")
  std::vector<std::string> auth_mechanisms;
  std::vector<std::string> keywords;        // upper-cased, lines after the first

  bool offers_auth(std::string_view mechanism) const;
};

// Reads the keywords of a 250 EHLO reply (its first line is the server's name and is skipped).
// Understands both "AUTH PLAIN LOGIN" and the old "AUTH=PLAIN LOGIN" form.
EhloInfo parse_ehlo(const Reply& reply);

}  // namespace wrenpost::smtp
