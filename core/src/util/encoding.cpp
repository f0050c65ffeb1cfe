/*
 * Converts bytes to and from text and wraps OpenSSL's digest and random generator. Both Base64
 * encoders run through encode_with, differing only in alphabet and padding, and hex digests and
 * UUIDs are built on hex_lower. Malformed Base64 and a failure in random_bytes come back as an
 * Error, while sha256 and random_uuid return plain values and throw if OpenSSL fails.
 */
#include "util/encoding.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace wrenpost::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from kAlphabet only in the last two characters, since '+' and '/' have meanings of their
// own in URLs.
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes reserve 8 characters. Without padding this is
  // slightly more than needed.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46 and so "TWFu".
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte needs two characters, the second filled up with zero bits: "M" becomes
  // "TQ==", or "TQ" without padding.
  if (rest == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// '=' gives -1 too, so padding outside the places base64_decode accepts is refused as a bad
// character.
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode_with(bytes, kAlphabet, true); }

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, kUrlAlphabet, false);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return Error("неверная длина Base64");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      // Padding is recognised from the last character backwards, so in "ab=c" the '=' is treated
      // as data and rejected.
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      int d;
      if (k >= 4 - pad) {
        // Padding counts as zero bits, which keeps `v` at 24 bits and the byte positions the same
        // for every group.
        d = 0;
      } else {
        d = decode_char(c);
        if (d < 0) return Error("недопустимый символ в Base64");
      }
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // A group yields 3 - pad bytes. "TQ==" gives 0x4D0000 and the one byte 0x4D; "TR==" gives
    // 0x4D1000, whose leftover bits fail the check below.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    // Bits dropped by the padding must be zero, so every value has exactly one encoding.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF)))
      return Error("недопустимое окончание Base64");
  }
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes) {
  // Fetched once: EVP_sha256() is looked up again on every digest, which costs more than hashing
  // a short message.
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::vector<std::uint8_t> digest(32);
  unsigned int len = 0;
  // If the fetch failed, the digest falls back to EVP_sha256().
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, fetched ? fetched : EVP_sha256(), nullptr) != 1 ||
      len != 32)
    throw std::runtime_error("SHA-256 unavailable");  // only if libcrypto itself is broken
  return digest;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_lower(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  // A count of zero skips the generator and returns an empty vector.
  if (count && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
    return Error("не удалось получить случайные байты");
  return out;
}

std::string random_uuid() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("random source unavailable");
  // The high half of byte 6 holds the version, 4; the top two bits of byte 8 hold the variant,
  // binary 10, so that digit is 8, 9, a or b. The other 122 bits stay random.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string hex = hex_lower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace wrenpost::util
