// The loopback listener's request parser and the query decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "oauth/form.h"
#include "oauth/request_head.h"

// A complete head's query goes through the decoder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // These tight limits stand beside the defaults so that short inputs run into them too.
  wrenpost::oauth::RequestHeadLimits small{256, 1024, 8};
  for (const auto& limits : {wrenpost::oauth::RequestHeadLimits{}, small}) {
    auto parsed = wrenpost::oauth::parse_request_head(bytes, limits);
    if (parsed.status == wrenpost::oauth::HeadStatus::complete) {
      if (parsed.consumed > size) __builtin_trap();
      auto query = wrenpost::oauth::parse_query(parsed.head.query());
      (void)query;
    }
  }
  // Without this call, only inputs that parse as a complete head would reach the query decoder.
  auto query = wrenpost::oauth::parse_query(bytes);
  (void)query;
  return 0;
}
