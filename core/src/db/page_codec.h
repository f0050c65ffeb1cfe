#pragma once
// Page encryption in the SQLCipher 4 format at its default settings: 4096-byte pages whose last
// 80 bytes hold a 16-byte IV and a 64-byte HMAC-SHA512; AES-256-CBC over the rest (page 1 after
// its 16-byte salt); the HMAC covers the ciphertext, the IV and the page number (4 bytes,
// little-endian) and is checked in constant time before anything is decrypted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace wrenpost::db::cipher {

inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::size_t kIvSize = 16;
inline constexpr std::size_t kHmacSize = 64;
inline constexpr std::size_t kReserve = kIvSize + kHmacSize;  // 80
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kKeySize = 32;
inline constexpr int kKdfIterations = 256000;
inline constexpr int kHmacKdfIterations = 2;
inline constexpr std::uint8_t kHmacSaltMask = 0x3a;

using Salt = std::array<std::uint8_t, kSaltSize>;

// A key as SQLCipher's PRAGMA key reads it: x'<64 hex>' is the raw 32-byte key, x'<96 hex>' the
// raw key followed by the salt to use instead of the file's; any other text is a passphrase.
// Key bytes are wiped when the object goes.
class KeySpec {
 public:
  enum class Kind { passphrase, raw, raw_with_salt };

  static KeySpec parse(std::string_view text);
  KeySpec() = default;
  KeySpec(const KeySpec& other);
  KeySpec& operator=(const KeySpec& other);
  ~KeySpec();

  Kind kind() const { return kind_; }
  const Salt& salt() const { return salt_; }  // raw_with_salt only
  bool same_as(const KeySpec& other) const;

 private:
  friend class PageCodec;
  void wipe();
  Kind kind_ = Kind::passphrase;
  std::string passphrase_;
  std::array<std::uint8_t, kKeySize> raw_{};
  Salt salt_{};
};

// The derived keys of one database and reusable OpenSSL contexts. Not thread-safe: each open
// file of a connection uses its own codec (or the one of its database, on the same thread).
class PageCodec {
 public:
  // Derives the page key (PBKDF2-HMAC-SHA512 for a passphrase) and the HMAC key for a salt.
  static Result<std::unique_ptr<PageCodec>> derive(const KeySpec& key, const Salt& salt);
  // The same keys with OpenSSL contexts of its own, for use on another thread.
  Result<std::unique_ptr<PageCodec>> clone() const;

  ~PageCodec();
  PageCodec(const PageCodec&) = delete;
  PageCodec& operator=(const PageCodec&) = delete;

  // Encrypts one plain page image (kPageSize bytes) into out with a fresh random IV. Page 1's
  // first 16 bytes become the salt. False only when OpenSSL fails.
  bool encrypt(std::uint32_t pgno, const std::uint8_t* plain, std::uint8_t* out);
  // Checks the HMAC of a stored page and, when it holds, decrypts it into out (page 1 gets the
  // "SQLite format 3" header back). False, with out untouched, when the HMAC does not hold.
  bool decrypt(std::uint32_t pgno, const std::uint8_t* stored, std::uint8_t* out);
  // Only the HMAC check.
  bool verify(std::uint32_t pgno, const std::uint8_t* stored);

  const Salt& salt() const { return salt_; }

 private:
  PageCodec() = default;
  Status make_contexts();
  bool compute_hmac(std::uint32_t pgno, const std::uint8_t* stored, std::uint8_t* mac_out);

  Salt salt_{};
  std::array<std::uint8_t, kKeySize> enc_key_{};
  std::array<std::uint8_t, kKeySize> hmac_key_{};
  struct Contexts;
  std::unique_ptr<Contexts> ctx_;
};

// The salt of a new database: 16 bytes from the CSPRNG.
Result<Salt> random_salt();

}  // namespace wrenpost::db::cipher
