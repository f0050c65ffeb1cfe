// IMAP response parsing speed: a synthetic FETCH stream (literal bodies, envelopes) fed in 16 KiB
// pieces, against a baseline that only finds the line ends of the same bytes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "imapclient/response_parser.h"

using Clock = std::chrono::steady_clock;

namespace {

// Builds the whole stream in memory before any timing: about 35 KB for each message, so the 2,000
// that main asks for give roughly 70 MB.
std::string make_stream(int messages) {
  std::string body;
  for (int i = 0; i < 600; ++i) body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\r\n";  // ~35 KB
  std::string out;
  for (int i = 1; i <= messages; ++i) {
    // The number in braces must equal the body's byte count exactly: a literal is delimited by
    // length, so its line ends do not end the response and the closing parenthesis follows its
    // last byte.
    out += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) +
           " FLAGS (\\Seen) RFC822.SIZE " + std::to_string(body.size()) +
           " ENVELOPE (\"Mon, 1 Jan 2024 10:00:00 +0000\" \"Subject\" ((\"Name\" NIL \"a\" \"example.test\")) NIL NIL "
           "((NIL NIL \"b\" \"example.test\")) NIL NIL NIL \"<id@x>\") BODY[] {" +
           std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
  }
  out += "a1 OK Fetch completed\r\n";
  return out;
}

template <typename F>
double seconds(F f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string stream = make_stream(2000);
  const std::size_t piece = 16 * 1024;
  std::size_t responses = 0, lines = 0;
  double baseline = 1e9, parser = 1e9;
  // The fastest of three rounds counts, for each side separately.
  for (int round = 0; round < 3; ++round) {
    baseline = std::min(baseline, seconds([&] {
      lines = 0;
      // The stream ends in a newline, so the last step leaves zero bytes to search and memchr
      // returns null.
      for (const char* p = stream.data(); (p = static_cast<const char*>(std::memchr(p, '\n', stream.data() + stream.size() - p)));
           ++p)
        ++lines;
    }));
    parser = std::min(parser, seconds([&] {
      wrenpost::imapclient::ResponseParser rp;
      responses = 0;
      for (std::size_t i = 0; i < stream.size(); i += piece) {
        rp.feed(std::string_view(stream).substr(i, piece));
        // One piece may complete no response, since a 34,800-byte body spans several pieces; an
        // empty or failed result ends the draining, and the next piece is fed.
        for (auto r = rp.next(); r.ok() && *r; r = rp.next()) ++responses;
      }
    }));
  }
  double mb = static_cast<double>(stream.size()) / 1e6;
  std::printf("imap parser: %zu responses (%zu lines), %.1f MB, %.0f MB/s; line-scan baseline %.0f MB/s; parser/baseline time %.1fx\n",
              responses, lines, mb, mb / parser, mb / baseline, parser / baseline);
  // 2,000 FETCH responses plus the tagged completion.
  return responses == 2001 ? 0 : 1;
}
