#pragma once
// Percent-encoding of addresses and forms (RFC 3986).
#include <string>
#include <string_view>

namespace wrenpost::util {

// Unreserved ASCII (letters, digits, "-._~") and the bytes in `also_plain` stay; every other byte
// becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text, std::string_view also_plain = {});

}  // namespace wrenpost::util
