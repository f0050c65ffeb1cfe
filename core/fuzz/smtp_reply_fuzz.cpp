// Server replies are hostile input: feed arbitrary bytes in arbitrary chunks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "smtp/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  wrenpost::smtp::ReplyParser parser;
  std::size_t chunk = size ? (data[0] % 17) + 1 : 1;
  for (std::size_t i = 0; i < bytes.size(); i += chunk) {
    parser.feed(bytes.substr(i, chunk));
    while (true) {
      auto r = parser.next();
      if (!r.ok()) return 0;
      if (!*r) break;
      (void)r.value()->text();
      (void)wrenpost::smtp::parse_ehlo(**r);
    }
    // A pending reply may hold its earlier lines, but never more than the bounds allow.
    using namespace wrenpost::smtp;
    if (parser.buffered() > (kMaxReplyLines + 1) * (kMaxReplyLine + 2) + chunk) __builtin_trap();
  }
  return 0;
}
