/*
 * Looks for a secret in the text as it stands, then in its percent-decoded form, then in its
 * Base64 runs, stopping at the first hit. Each decoder tolerates malformed input, because the text
 * may be arbitrary.
 */
#include "support/secret_leak.h"

#include <string>

#include "util/encoding.h"

namespace wrenpost::testing {

namespace {

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two hex digits after the sign: "%41" gives 4 * 16 + 1 = 65, the letter A. Otherwise
    // the sign is kept as it is.
    if (text[i] == '%' && i + 2 < text.size() && util::hex_value(text[i + 1]) >= 0 && util::hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(util::hex_value(text[i + 1]) * 16 + util::hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

int base64_digit(char c) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto at = kDigits.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Every whole byte the characters give, leftover bits dropped.
std::string base64_bytes(std::string_view digits) {
  std::string out;
  unsigned bits = 0, count = 0;
  for (char c : digits) {
    // Each digit adds 6 bits and a byte leaves once 8 are waiting: "QUI" holds 18 bits, giving
    // "AB" with 2 left over.
    bits = (bits << 6) | static_cast<unsigned>(base64_digit(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

bool base64_reveals(std::string_view text, std::string_view secret) {
  for (std::size_t i = 0; i < text.size();) {
    if (base64_digit(text[i]) < 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && base64_digit(text[end]) >= 0) ++end;
    // Unrelated digits may run straight into the encoded secret and shift its grouping. In "xQUI"
    // only skipping one digit yields "AB"; four starts cover every alignment.
    for (std::size_t skip = 0; skip < 4 && i + skip < end; ++skip) {
      if (base64_bytes(text.substr(i + skip, end - i - skip)).find(secret) != std::string::npos) return true;
    }
    i = end;
  }
  return false;
}

}  // namespace

bool reveals(std::string_view text, std::string_view secret) {
  return text.find(secret) != std::string_view::npos || percent_decoded(text).find(secret) != std::string::npos ||
         base64_reveals(text, secret);
}

}  // namespace wrenpost::testing
