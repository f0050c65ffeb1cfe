/*
 * Decodes, measures, trims and changes the case of UTF-8 text. Trimming, counting, validation and
 * repair all advance through next_char, so they agree on where characters end and how bad bytes
 * read. Each call of it consumes at least one byte, which is what lets their loops end. ICU is
 * used for white space and lower case beyond ASCII, while the ascii functions work on single bytes
 * and leave those of 0x80 and up alone.
 */
#include "util/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace wrenpost::util {

// The caller must keep pos below text.size(), as the first byte is read without a check. Example:
// D0 9F starts with cp 0x10, then (0x10 << 6) | 0x1F gives U+041F.
char32_t next_char(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  // len stays 0 for stray continuation bytes, for C0 and C1, which could only begin overlong
  // forms, and for F5 and up.
  if (len == 0 || pos + len > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is read afresh: C3 41
      // gives U+FFFD, then 'A'.
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // min catches overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values past
  // U+10FFFF are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

// Expects a code point such as next_char returns. The range picks the length: U+20AC takes three
// bytes, E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decodes with a copy of the position, so that pos still points at the first character to
    // keep.
    std::size_t next = pos;
    if (!is_white_space(next_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Read backwards one character at a time. A byte that is not a continuation byte always starts
  // a character when the text is read forwards (no sequence swallows it), so decoding forwards
  // from the last such byte sees the same last character as a walk over the whole text would.
  auto is_continuation = [&text](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  while (!text.empty()) {
    // Steps back at most three bytes, as a sequence has at most four: for a final C2 A0 (no-break
    // space) start moves from A0 to C2.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(start)) --start;
    std::size_t pos = start;
    const char32_t last = next_char(text, pos);
    // Bytes left over after that character are stray continuation bytes: each reads as U+FFFD.
    if (pos != text.size() || !is_white_space(last)) return text;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  // ASCII text needs no conversion to UTF-16 and back.
  if (ascii) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same on every machine; under Turkish rules "I" would
  // become a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Changing ASCII case never changes the length, so different sizes cannot be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size()) {
    next_char(text, pos);
    ++count;
  }
  return count;
}

std::size_t byte_length_of_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Stops at the end of the text, so a count beyond it gives text.size().
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) next_char(text, pos);
  return pos;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t before = pos;
    // A real U+FFFD in the text takes three bytes (EF BF BD); a bad byte gives the same value but
    // moves pos by one.
    if (next_char(text, pos) == 0xFFFD && pos - before != 3) return false;
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // A starting size only: each bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) append_utf8(out, next_char(text, pos));
  return out;
}

}  // namespace wrenpost::util
