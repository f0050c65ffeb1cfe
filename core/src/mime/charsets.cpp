#include "mime/charsets.h"

#include <unicode/ucsdet.h>

#include <gmime/gmime.h>

#include <cerrno>
#include <memory>

#include "util/gmime_init.h"
#include "util/regex.h"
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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_char(std::string& out, char32_t c) {
  if (c == 0) out += kReplacement;
  else util::append_utf8(out, c);
}

std::string koi8r_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    char32_t c = b;
    if (b >= 0xC0) c = kKoi8rLetters[b - 0xC0];
    else if (b == 0xA3) c = U'ё';
    else if (b == 0xB3) c = U'Ё';
    append_char(out, c);
  }
  return out;
}

std::string cp1251_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    char32_t c = b;
    if (b >= 0xC0) c = 0x0410 + (b - 0xC0);
    else if (b >= 0x80 && b <= 0x9F) c = kCp1251High[b - 0x80];
    else if (b >= 0xA0) c = kCp1251Mid[b - 0xA0];
    append_char(out, c);
  }
  return out;
}

// UTF-8 with invalid sequences and NULs as U+FFFD.
std::string utf8_without_nul(std::string_view bytes) {
  if (bytes.find('\0') == std::string_view::npos) return util::valid_utf8(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) append_char(out, util::next_char(bytes, pos));
  return out;
}

bool is_ascii(std::string_view bytes) {
  for (unsigned char b : bytes)
    if (b >= 0x80) return false;
  return true;
}

// Charsets whose text is not ASCII where its bytes are: ASCII bytes alone do not mean ASCII text.
bool seven_bit_encoding(std::string_view cs) {
  for (std::string_view prefix : {"utf-16", "utf16", "utf-32", "utf32", "ucs-2", "ucs2", "ucs-4", "ucs4", "utf-7",
                                  "utf7", "iso-2022", "hz"})
    if (cs.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// A declared charset as the conversion compares it: lower case, without an RFC 2231 language
// suffix ("utf-8*ru").
std::string charset_key(std::string_view charset) {
  std::string cs = util::ascii_lower(util::trim(charset));
  if (std::size_t star = cs.find('*'); star != std::string::npos) cs.resize(star);
  return cs;
}

// Charsets in which these bytes are read as UTF-8 (only NULs and malformed sequences replaced).
bool read_as_utf8(std::string_view cs, std::string_view bytes) {
  return cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii" ||
         (is_ascii(bytes) && !seven_bit_encoding(cs));
}

// `bytes` in the charset iconv knows as `from`, as UTF-8; each byte sequence the charset does not
// define (or a sequence cut at the end) becomes U+FFFD and the rest is read on. Absent when iconv
// does not know the charset.
std::optional<std::string> convert_with_replacement(std::string_view bytes, const char* from) {
  GIConv cd = g_iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<GIConv>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  char buffer[16 * 1024];
  auto* in = const_cast<gchar*>(bytes.data());
  gsize in_left = bytes.size();
  while (true) {
    gchar* written = buffer;
    gsize room = sizeof buffer;
    // A null input flushes the converter's shift state at the end.
    const gsize result = in_left > 0 ? g_iconv(cd, &in, &in_left, &written, &room)
                                     : g_iconv(cd, nullptr, nullptr, &written, &room);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(written - buffer));
    if (result != static_cast<gsize>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    if (error == E2BIG) continue;
    out += kReplacement;
    if (error != EILSEQ) {
      // A sequence cut at the end, or a failure iconv does not explain: nothing more reads.
      in_left = 0;
      continue;
    }
    ++in;
    --in_left;
  }
  g_iconv_close(cd);
  return out;
}

struct DetectorClose {
  void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

bool is_cyrillic_code_page(std::string_view charset) {
  return charset == "windows-1251" || charset == "koi8-r" || charset == "iso-8859-5" || charset == "ibm866";
}

// UTF-8 in which a few characters lost their last bytes (a name cut to a byte limit): every other
// 8-bit byte stands in a whole character. A single-byte code page's text almost never reads so.
bool utf8_with_cut_characters(std::string_view bytes) {
  std::size_t whole = 0;
  std::size_t cut = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i++]);
    if (lead < 0x80) continue;
    const std::size_t needed = lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                               : lead >= 0xF0 && lead <= 0xF4                                ? 3
                                                                                               : 0;
    if (needed == 0) return false;
    std::size_t found = 0;
    while (found < needed && i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) {
      ++found;
      ++i;
    }
    if (found == needed) ++whole;
    else ++cut;
  }
  return whole > 0 && cut * 4 <= whole;
}

bool is_ascii_letter(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// Russian in a single-byte code page: nearly every 8-bit byte is a letter of the upper quarter
// (or "ё"), and they outnumber the Latin letters. Latin text has a few accented letters among
// ASCII ones; Far Eastern text has bytes all over the upper half.
bool looks_cyrillic(std::string_view bytes) {
  std::size_t letters = 0;
  std::size_t other_high = 0;
  std::size_t latin = 0;
  for (unsigned char b : bytes) {
    if (b >= 0xC0 || b == 0xA8 || b == 0xB8 || b == 0xA3 || b == 0xB3) ++letters;
    else if (b >= 0x80) ++other_high;
    else if (is_ascii_letter(b)) ++latin;
  }
  return letters > latin && other_high * 10 <= letters;
}

// Windows-1251 and KOI8-R share the letters' byte range with the cases swapped: lower-case
// letters are 0xE0..0xFF in the one and 0xC0..0xDF in the other, and text is mostly lower case.
std::string cyrillic_code_page(std::string_view bytes) {
  std::size_t low_quarter = 0;
  std::size_t high_quarter = 0;
  for (unsigned char b : bytes) {
    if (b >= 0xE0) ++high_quarter;
    else if (b >= 0xC0) ++low_quarter;
  }
  return low_quarter > high_quarter ? "koi8-r" : "windows-1251";
}

bool reads_cleanly(std::string_view bytes, const char* charset) {
  std::optional<std::string> text = convert_with_replacement(bytes, charset);
  return text && text->find(kReplacement) == std::string::npos;
}

bool starts_with_byte_order_mark(std::string_view bytes) {
  return bytes.rfind("\xFE\xFF", 0) == 0 || bytes.rfind("\xFF\xFE", 0) == 0 ||
         bytes.rfind(std::string_view("\0\0\xFE\xFF", 4), 0) == 0;
}

// Below this the detector is guessing: a few words give any charset some score.
constexpr int32_t kSureConfidence = 50;

// The detector's most likely charset for `bytes` when it is sure of one, passing over readings
// that cannot be right: UTF-16 and UTF-32 without a NUL or byte-order mark, and any reading that
// finds bytes its charset does not define.
std::optional<std::string> detected_charset(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorClose> detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return std::nullopt;
  ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status)) return std::nullopt;
  const bool wide_possible = bytes.find('\0') != std::string_view::npos || starts_with_byte_order_mark(bytes);
  // Matches come best first.
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode s = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &s);
    const int32_t confidence = ucsdet_getConfidence(matches[i], &s);
    if (U_FAILURE(s) || !name) continue;
    if (confidence < kSureConfidence) return std::nullopt;
    std::string lower = util::ascii_lower(name);
    if (lower == "utf-8") continue;  // not valid UTF-8, whatever the detector thinks
    if (!wide_possible && (lower.rfind("utf-16", 0) == 0 || lower.rfind("utf-32", 0) == 0)) continue;
    if (!reads_cleanly(bytes, name)) continue;
    return lower;
  }
  return std::nullopt;
}

}  // namespace

std::string charset_to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string cs = charset_key(charset);
  if (read_as_utf8(cs, bytes)) return utf8_without_nul(bytes);
  if (cs == "koi8-r") return koi8r_to_utf8(bytes);
  if (cs == "cp1251" || cs == "windows-1251" || cs == "x-cp1251") return cp1251_to_utf8(bytes);
  // GMime keeps the names it works out in a table that exists only once it is initialised; before
  // that each answer is a fresh string nobody frees.
  util::ensure_gmime_initialised();
  const char* iconv_name = g_mime_charset_iconv_name(cs.c_str());
  std::optional<std::string> converted = convert_with_replacement(bytes, iconv_name ? iconv_name : cs.c_str());
  if (!converted) {
    // A charset nobody knows ("unknown-8bit", a typo): read the bytes as if none were declared.
    if (util::is_valid_utf8(bytes)) return utf8_without_nul(bytes);
    const std::string guessed = guess_charset(bytes);
    return guessed == cs ? utf8_without_nul(bytes) : charset_to_utf8(bytes, guessed);
  }
  return utf8_without_nul(*converted);
}

std::string guess_charset(std::string_view bytes) {
  if (util::is_valid_utf8(bytes)) return "utf-8";
  // The detector reads a sample; the start of a text tells its charset as well as the whole.
  const std::string_view sample = bytes.substr(0, 64 * 1024);
  if (utf8_with_cut_characters(sample)) return "utf-8";
  if (looks_cyrillic(sample)) return cyrillic_code_page(sample);
  if (std::optional<std::string> detected = detected_charset(sample)) {
    if (is_cyrillic_code_page(*detected)) return cyrillic_code_page(sample);
    return *detected;
  }
  // Latin-1 as Windows writes it (its quotes and dashes in 0x80..0x9F), unless bytes it leaves
  // undefined are there.
  return reads_cleanly(sample, "windows-1252") ? "windows-1252" : "iso-8859-1";
}

std::string text_to_utf8(std::string_view bytes, std::optional<std::string_view> declared) {
  if (declared && !util::is_blank(*declared)) {
    std::string cs = util::ascii_lower(util::trim(*declared));
    if (cs != "us-ascii" && cs != "ascii") return charset_to_utf8(bytes, cs);
  }
  if (is_ascii(bytes)) return utf8_without_nul(bytes);
  return charset_to_utf8(bytes, guess_charset(bytes));
}

std::string text_to_utf8(std::string&& bytes, std::optional<std::string_view> declared) {
  // Well-formed UTF-8 without NULs comes out of every reading as UTF-8 unchanged (undeclared, it
  // is guessed as UTF-8), unless a charset that reads it otherwise is declared.
  if (bytes.find('\0') == std::string::npos && util::is_valid_utf8(bytes)) {
    std::string cs = declared ? util::ascii_lower(util::trim(*declared)) : std::string();
    const bool other_declared = !cs.empty() && cs != "us-ascii" && cs != "ascii";
    if (!other_declared || read_as_utf8(charset_key(cs), bytes)) return std::move(bytes);
  }
  return text_to_utf8(std::string_view(bytes), declared);
}

std::optional<std::string> html_meta_charset(std::string_view html) {
  static const util::Regex meta(R"((?is)<meta\b[^>]*?charset\s*=\s*["']?\s*([A-Za-z0-9_.:\-]+))");
  // Browsers look at the first kilobytes only.
  std::string_view head = html.substr(0, 4096);
  std::string charset;
  if (!re2::RE2::PartialMatch(re2::StringPiece(head.data(), head.size()), meta.re(), &charset)) return std::nullopt;
  return util::ascii_lower(charset);
}

}  // namespace wrenpost::mime
