// RFC 2047 encoded words that the MIME parser left in a header text.
#include <string>

#include "mime/parse.h"
#include "util/encoding.h"
#include "util/unicode.h"

namespace wrenpost::mime {
namespace {

// KOI8-R letters 0xC0..0xFF (RFC 1489).
constexpr char32_t kKoi8rLetters[64] = {
    U'ю', U'а', U'б', U'ц', U'д', U'е', U'ф', U'г', U'х', U'и', U'й', U'к', U'л', U'м', U'н', U'о',
    U'п', U'я', U'р', U'с', U'т', U'у', U'ж', U'в', U'ь', U'ы', U'з', U'ш', U'э', U'щ', U'ч', U'ъ',
    U'Ю', U'А', U'Б', U'Ц', U'Д', U'Е', U'Ф', U'Г', U'Х', U'И', U'Й', U'К', U'Л', U'М', U'Н', U'О',
    U'П', U'Я', U'Р', U'С', U'Т', U'У', U'Ж', U'В', U'Ь', U'Ы', U'З', U'Ш', U'Э', U'Щ', U'Ч', U'Ъ'};

// Windows-1251 0x80..0x9F; 0x98 is unassigned and reads as the replacement character.
constexpr char32_t kCp1251High[32] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F};

// Windows-1251 0xA0..0xBF: the Ukrainian and Belarusian letters and "№" live here too, so this
// range is read by the code page as well rather than as Latin-1.
constexpr char32_t kCp1251Mid[32] = {0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

std::string koi8r_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char32_t c = b;
    if (b >= 0xC0) c = kKoi8rLetters[b - 0xC0];
    else if (b == 0xA3) c = U'ё';
    else if (b == 0xB3) c = U'Ё';
    util::append_utf8(out, c);
  }
  return out;
}

std::string cp1251_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char32_t c = b;
    if (b >= 0xC0) c = 0x0410 + (b - 0xC0);
    else if (b >= 0x80 && b <= 0x9F) c = kCp1251High[b - 0x80];
    else if (b >= 0xA0) c = kCp1251Mid[b - 0xA0];
    util::append_utf8(out, c);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string q_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
    } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> decode_word(std::string_view charset, std::string_view encoding, std::string_view encoded) {
  std::string bytes;
  if (encoding == "B" || encoding == "b") {
    auto decoded = util::base64_decode(util::trim(encoded));
    if (!decoded) return std::nullopt;
    bytes.assign(decoded->begin(), decoded->end());
  } else if (encoding == "Q" || encoding == "q") {
    bytes = q_decode(encoded);
  } else {
    return std::nullopt;
  }
  std::string cs = util::ascii_lower(charset);
  if (cs == "koi8-r") return koi8r_to_utf8(bytes);
  if (cs == "cp1251" || cs == "windows-1251") return cp1251_to_utf8(bytes);
  return util::valid_utf8(bytes);
}

}  // namespace

std::string decode_encoded_words(std::string_view text) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t start = text.find("=?", pos);
    if (start == std::string_view::npos) break;
    out.append(text.substr(pos, start - pos));
    std::string_view rest = text.substr(start + 2);
    std::size_t q1 = rest.find('?');
    std::size_t q2 = q1 == std::string_view::npos ? q1 : rest.find('?', q1 + 1);
    std::optional<std::string> decoded;
    std::size_t word_end = 0;
    if (q2 != std::string_view::npos) {
      std::string_view remainder = rest.substr(q2 + 1);
      std::size_t end = remainder.find("?=");
      if (end != std::string_view::npos) {
        decoded = decode_word(rest.substr(0, q1), rest.substr(q1 + 1, q2 - q1 - 1), remainder.substr(0, end));
        word_end = start + 2 + q2 + 1 + end + 2;
      }
    }
    if (decoded) {
      out += *decoded;
      pos = word_end;
    } else {
      out += "=?";
      pos = start + 2;
    }
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace wrenpost::mime
