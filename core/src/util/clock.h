#pragma once
// Time stamps as the store writes them: UTC RFC 3339.
#include <cstdint>
#include <string>

namespace wrenpost::util {

// "2026-12-16T11:19:11.123Z": the clock's time with three fractional digits.
std::string now_rfc3339_millis();
// Unix seconds to "2026-12-16T11:19:11Z".
std::string rfc3339_seconds(std::int64_t unix_seconds);
// Unix milliseconds to "2026-12-16T11:19:11.123Z".
std::string rfc3339_millis(std::int64_t unix_millis);
std::int64_t now_unix_seconds();

}  // namespace wrenpost::util
