#pragma once
// Base64 (standard alphabet, padding required), SHA-256 in lower-case hex, random bytes and UUIDs.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace wrenpost::util {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of 4, '=' only as final padding,
// no whitespace, unused bits zero.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Base64url without padding (PKCE and similar).
std::string base64url_encode(std::span<const std::uint8_t> bytes);

std::string hex_lower(std::span<const std::uint8_t> bytes);
// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes);

// Cryptographically secure random bytes (OpenSSL). Fails only if the generator cannot be seeded.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// Random (version 4) UUID in the 8-4-4-4-12 lower-case form.
std::string random_uuid();

}  // namespace wrenpost::util
