#pragma once
// Reading the date texts mail writes into RFC 3339 UTC text.
#include <optional>
#include <string>
#include <string_view>

namespace wrenpost::util {

// RFC 2822 dates, "%d %b %Y %H:%M:%S %z" and RFC 3339 with a numeric offset; a zone-less
// "YYYY-MM-DDTHH:MM:SS" is taken as UTC. Result: "2003-07-01T08:52:37Z", or nothing.
std::optional<std::string> parse_date(std::string_view text);

}  // namespace wrenpost::util
