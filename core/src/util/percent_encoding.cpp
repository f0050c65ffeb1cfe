/*
 * Escapes text byte by byte, so a UTF-8 character of two bytes becomes two %XX groups.
 */
#include "util/percent_encoding.h"

namespace wrenpost::util {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text, std::string_view also_plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three is the longest form of one byte, so out never has to grow.
  out.reserve(text.size() * 3);
  // Read as unsigned so that c >> 4 stays within 0 to 15, a valid index into kHex.
  for (unsigned char c : text) {
    if (is_unreserved(c) || also_plain.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace wrenpost::util
