/*
 * Converts folder names between UTF-8 and modified UTF-7. Both directions walk the name once:
 * printable ASCII passes through, "&" is written "&-", and other characters travel as Base64 runs
 * of UTF-16 units between "&" and "-". Decoding refuses runs that encoding would not produce, such
 * as encoded ASCII or non-zero padding. The first bad character ends the work with an error and no
 * partial name.
 */
#include "imapclient/mutf7.h"

#include <cstdint>
#include <vector>

namespace wrenpost::imapclient {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The inverse of kAlphabet, so the two must change together; -1 marks a character outside it.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One encoded run (between '&' and '-') to UTF-8.
Status decode_run(std::string_view run, std::string& out) {
  // Sextets are shifted into `bits` and a byte is taken whenever eight are waiting. Older bits
  // fall off the top unharmed, since only the low `count` bits are still unread.
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : run) {
    int v = sextet(c);
    if (v < 0) return Error("неверный символ в имени папки (modified UTF-7)");
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  // "BB8" gives the bytes 04 1F and leaves two zero bits, so it is accepted. "BB9" would give the
  // same bytes but leaves 01, and is refused. A spare whole sextet, half a UTF-16 unit or an empty
  // result is refused too.
  if (count >= 6 || (bits & ((1u << count) - 1)) != 0 || bytes.size() % 2 != 0 || bytes.empty()) {
    return Error("неверная кодировка имени папки (modified UTF-7)");
  }
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t unit = (static_cast<std::uint32_t>(bytes[i]) << 8) | bytes[i + 1];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return Error("неверная кодировка имени папки (modified UTF-7)");
      std::uint32_t low = (static_cast<std::uint32_t>(bytes[i + 2]) << 8) | bytes[i + 3];
      if (low < 0xDC00 || low > 0xDFFF) return Error("неверная кодировка имени папки (modified UTF-7)");
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step below skips the low
      // half, which would otherwise be refused as a lone surrogate.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return Error("неверная кодировка имени папки (modified UTF-7)");
    } else {
      // Printable ASCII must not be encoded: two spellings of one name would be a trap.
      if (unit >= 0x20 && unit <= 0x7E) return Error("неверная кодировка имени папки (modified UTF-7)");
      append_utf8(out, unit);
    }
  }
  return ok_status();
}

// Next code point of UTF-8 text, or an error.
Result<std::uint32_t> next_code_point(std::string_view s, std::size_t& i) {
  // Needs i < s.size(). On success i moves past the character; on error it stays where it was.
  auto b = static_cast<unsigned char>(s[i]);
  // The leading bits tell how many bytes follow: 110 one, 1110 two, 11110 three. A continuation
  // byte in first place gets -1.
  int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0) return Error("имя папки не в UTF-8");
  std::uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k <= extra; ++k) {
    if (i + static_cast<std::size_t>(k) >= s.size()) return Error("имя папки не в UTF-8");
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) return Error("имя папки не в UTF-8");
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // The minimum refuses overlong forms: C0 AF would decode to 0x2F, which is below 0x80 and
  // belongs in one byte.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Error("имя папки не в UTF-8");
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

// Writes the gathered units as one run and empties them, so the next run starts afresh; with no
// units it writes nothing.
void flush_run(std::vector<std::uint16_t>& units, std::string& out) {
  if (units.empty()) return;
  out.push_back('&');
  std::uint32_t bits = 0;
  int count = 0;
  for (auto unit : units) {
    for (int shift : {8, 0}) {
      bits = (bits << 8) | ((unit >> shift) & 0xFF);
      count += 8;
      while (count >= 6) {
        count -= 6;
        out.push_back(kAlphabet[(bits >> count) & 0x3F]);
      }
    }
  }
  // Zero bits fill the last sextet: 041F gives "BB", then its last four bits 1111 become 111100,
  // which is "8". Three units make exactly eight characters and need no filling.
  if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
  out.push_back('-');
  units.clear();
}

}  // namespace

Result<std::string> decode_modified_utf7(std::string_view encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c != '&') {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
        return Error("неверный символ в имени папки (modified UTF-7)");
      }
      out.push_back(c);
      continue;
    }
    // "-" is not in the Base64 alphabet, so the first one after "&" must end the run.
    auto end = encoded.find('-', i + 1);
    if (end == std::string_view::npos) return Error("неверная кодировка имени папки (modified UTF-7)");
    if (end == i + 1) {
      out.push_back('&');
    } else {
      auto status = decode_run(encoded.substr(i + 1, end - i - 1), out);
      if (!status.ok()) return std::move(status).error();
    }
    // Stops on the "-", which the loop's own increment then passes.
    i = end;
  }
  return out;
}

Result<std::string> encode_modified_utf7(std::string_view utf8) {
  std::string out;
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i < utf8.size();) {
    auto cp = next_code_point(utf8, i);
    if (!cp.ok()) return std::move(cp).error();
    if (*cp >= 0x20 && *cp <= 0x7E) {
      // Pending units come before this character, so they must be written first: "aПb" becomes
      // "a&BB8-b".
      flush_run(units, out);
      if (*cp == '&') out += "&-";
      else out.push_back(static_cast<char>(*cp));
    } else if (*cp >= 0x10000) {
      // The 20 bits left after the subtraction are split into ten for each surrogate.
      std::uint32_t v = *cp - 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(*cp));
    }
  }
  // A name ending in encoded characters still has its last run waiting here.
  flush_run(units, out);
  return out;
}

}  // namespace wrenpost::imapclient
