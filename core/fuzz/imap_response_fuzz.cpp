// IMAP response parser: any bytes, fed whole and in small pieces, must give the same responses
// (or the same error) without crashing or growing past the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "imapclient/response_parser.h"

using wrenpost::imapclient::ParserLimits;
using wrenpost::imapclient::ResponseParser;

namespace {

std::vector<std::string> run(std::string_view bytes, std::size_t step) {
  ParserLimits limits{.max_line = 4096, .max_literal = 4096, .max_response = 16384, .max_depth = 8};
  ResponseParser parser(limits);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < bytes.size(); i += step) {
    parser.feed(bytes.substr(i, step));
    for (;;) {
      auto r = parser.next();
      if (!r.ok()) {
        out.push_back("error");  // the moment an error is seen may differ with the piece size
        return out;
      }
      if (!*r) break;
      out.push_back(wrenpost::imapclient::describe(**r));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto whole = run(bytes, bytes.size() + 1);
  auto pieces = run(bytes, 1 + (size % 7));
  if (whole != pieces) std::abort();
  return 0;
}
