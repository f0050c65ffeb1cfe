/*
 * Turns field lists into form bodies, and a redirect's query back into a map of readable text. An
 * incoming value passes two steps: the escapes are first undone into raw bytes, then the bytes are
 * checked as UTF-8, so a character split over several %XX escapes is whole before the check. The
 * functions share no state and report no errors: bad input is replaced, skipped or copied through.
 */
#include "oauth/form.h"

#include <algorithm>
#include <cstdint>

#include "util/encoding.h"
#include "util/percent_encoding.h"

namespace wrenpost::oauth {
namespace {

std::string decode_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < value.size()) {
      // Reached only with two characters left after the "%"; a cut-off "%4" at the end is copied
      // as it stands. "%41" gives 4 * 16 + 1 = 65, "A".
      int hi = util::hex_value(value[i + 1]);
      int lo = util::hex_value(value[i + 2]);
      out += (hi >= 0 && lo >= 0) ? static_cast<char>(hi * 16 + lo) : '?';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string encode_form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += util::percent_encode(name);
    body += '=';
    body += util::percent_encode(value);
  }
  return body;
}

std::string sanitize_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, min = 0x10000;
    }
    // len is still 0 for a stray continuation byte and for C0, C1 and F5 to FF, which start no
    // valid sequence.
    bool valid = len != 0 && i + len <= bytes.size();
    std::uint32_t cp = len ? (b0 & (0x7F >> len)) : 0;
    std::size_t used = 1;
    for (std::size_t k = 1; valid && k < len; ++k) {
      auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
      used = k + 1;
    }
    // min rejects overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must
    // reach. Surrogates are no characters either.
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // One replacement per maximal broken prefix, as common decoders do.
      out += kReplacement;
      i += std::max<std::size_t>(1, used);
    }
  }
  return out;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> result;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    // Only the first "=" splits, so "a=b=c" gives "b=c" for a.
    if (eq != std::string_view::npos)
      result[std::string(piece.substr(0, eq))] = sanitize_utf8(decode_value(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return result;
}

}  // namespace wrenpost::oauth
