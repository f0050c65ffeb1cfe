#include "db/page_codec.h"

#include <pthread.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>

#include "util/encoding.h"

namespace wrenpost::db::cipher {

namespace {

constexpr std::uint8_t kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', 0};

bool all_hex(std::string_view text) {
  for (char c : text)
    if (util::hex_value(c) < 0) return false;
  return true;
}

void hex_to_bytes(std::string_view hex, std::uint8_t* out) {
  for (std::size_t i = 0; i < hex.size() / 2; ++i)
    out[i] = static_cast<std::uint8_t>(util::hex_value(hex[2 * i]) * 16 + util::hex_value(hex[2 * i + 1]));
}

// Encrypted range of a page: page 1 keeps its salt in clear.
std::size_t encrypted_offset(std::uint32_t pgno) { return pgno == 1 ? kSaltSize : 0; }
constexpr std::size_t kIvOffset = kPageSize - kReserve;  // 4016
constexpr std::size_t kHmacOffset = kIvOffset + kIvSize;  // 4032

}  // namespace

// ---- KeySpec -----------------------------------------------------------------------------------

KeySpec KeySpec::parse(std::string_view text) {
  KeySpec key;
  bool blob_form = text.size() >= 3 && (text[0] == 'x' || text[0] == 'X') && text[1] == '\'' && text.back() == '\'';
  if (blob_form) {
    std::string_view hex = text.substr(2, text.size() - 3);
    if (all_hex(hex) && hex.size() == 2 * kKeySize) {
      key.kind_ = Kind::raw;
      hex_to_bytes(hex, key.raw_.data());
      return key;
    }
    if (all_hex(hex) && hex.size() == 2 * (kKeySize + kSaltSize)) {
      key.kind_ = Kind::raw_with_salt;
      hex_to_bytes(hex.substr(0, 2 * kKeySize), key.raw_.data());
      hex_to_bytes(hex.substr(2 * kKeySize), key.salt_.data());
      return key;
    }
  }
  key.kind_ = Kind::passphrase;
  key.passphrase_.assign(text);
  return key;
}

KeySpec::KeySpec(const KeySpec& other)
    : kind_(other.kind_), passphrase_(other.passphrase_), raw_(other.raw_), salt_(other.salt_) {}

KeySpec& KeySpec::operator=(const KeySpec& other) {
  if (this != &other) {
    wipe();
    kind_ = other.kind_;
    passphrase_ = other.passphrase_;
    raw_ = other.raw_;
    salt_ = other.salt_;
  }
  return *this;
}

KeySpec::~KeySpec() { wipe(); }

void KeySpec::wipe() {
  if (!passphrase_.empty()) OPENSSL_cleanse(passphrase_.data(), passphrase_.size());
  passphrase_.clear();
  OPENSSL_cleanse(raw_.data(), raw_.size());
  OPENSSL_cleanse(salt_.data(), salt_.size());
}

bool KeySpec::same_as(const KeySpec& other) const {
  return kind_ == other.kind_ && passphrase_.size() == other.passphrase_.size() &&
         CRYPTO_memcmp(passphrase_.data(), other.passphrase_.data(), passphrase_.size()) == 0 &&
         CRYPTO_memcmp(raw_.data(), other.raw_.data(), raw_.size()) == 0 &&
         CRYPTO_memcmp(salt_.data(), other.salt_.data(), salt_.size()) == 0;
}

// ---- PageCodec ---------------------------------------------------------------------------------

namespace {

// Bumped in a forked child: IVs drawn ahead by the parent must not be used again by the child.
std::atomic<unsigned> g_fork_generation{0};

unsigned fork_generation() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  return g_fork_generation.load(std::memory_order_relaxed);
}

// Random IVs are drawn from the CSPRNG a few hundred at a time: one call per page cost as much as
// the page's encryption.
class IvPool {
 public:
  ~IvPool() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  bool take(std::uint8_t* iv) {
    const unsigned generation = fork_generation();
    if (used_ + kIvSize > bytes_.size() || generation != generation_) {
      if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) return false;
      used_ = 0;
      generation_ = generation;
    }
    std::memcpy(iv, bytes_.data() + used_, kIvSize);
    used_ += kIvSize;
    return true;
  }

 private:
  std::array<std::uint8_t, 256 * kIvSize> bytes_{};
  std::size_t used_ = bytes_.size();
  unsigned generation_ = 0;
};

}  // namespace

struct PageCodec::Contexts {
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* hmac = nullptr;
  IvPool ivs;
  ~Contexts() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    EVP_MAC_CTX_free(hmac);
    EVP_MAC_free(mac);
  }
};

Result<Salt> random_salt() {
  Salt salt;
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return Error("random generator failed");
  return salt;
}

Result<std::unique_ptr<PageCodec>> PageCodec::derive(const KeySpec& key, const Salt& salt) {
  std::unique_ptr<PageCodec> codec(new PageCodec());
  codec->salt_ = salt;
  if (key.kind_ == KeySpec::Kind::passphrase) {
    if (PKCS5_PBKDF2_HMAC(key.passphrase_.data(), static_cast<int>(key.passphrase_.size()), salt.data(),
                          static_cast<int>(salt.size()), kKdfIterations, EVP_sha512(), kKeySize,
                          codec->enc_key_.data()) != 1)
      return Error("key derivation failed");
  } else {
    codec->enc_key_ = key.raw_;
  }
  Salt hmac_salt = salt;
  for (auto& b : hmac_salt) b ^= kHmacSaltMask;
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(codec->enc_key_.data()), kKeySize, hmac_salt.data(),
                        static_cast<int>(hmac_salt.size()), kHmacKdfIterations, EVP_sha512(), kKeySize,
                        codec->hmac_key_.data()) != 1)
    return Error("key derivation failed");

  WP_TRY(codec->make_contexts());
  return codec;
}

Result<std::unique_ptr<PageCodec>> PageCodec::clone() const {
  std::unique_ptr<PageCodec> codec(new PageCodec());
  codec->salt_ = salt_;
  codec->enc_key_ = enc_key_;
  codec->hmac_key_ = hmac_key_;
  WP_TRY(codec->make_contexts());
  return codec;
}

Status PageCodec::make_contexts() {
  auto ctx = std::make_unique<Contexts>();
  ctx->enc = EVP_CIPHER_CTX_new();
  ctx->dec = EVP_CIPHER_CTX_new();
  ctx->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!ctx->enc || !ctx->dec || !ctx->mac) return Error("cipher set-up failed");
  ctx->hmac = EVP_MAC_CTX_new(ctx->mac);
  if (!ctx->hmac) return Error("cipher set-up failed");
  char digest[] = "SHA512";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  if (EVP_EncryptInit_ex(ctx->enc, EVP_aes_256_cbc(), nullptr, enc_key_.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx->dec, EVP_aes_256_cbc(), nullptr, enc_key_.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx->enc, 0) != 1 || EVP_CIPHER_CTX_set_padding(ctx->dec, 0) != 1 ||
      EVP_MAC_init(ctx->hmac, hmac_key_.data(), hmac_key_.size(), params) != 1)
    return Error("cipher set-up failed");
  ctx_ = std::move(ctx);
  return ok_status();
}

PageCodec::~PageCodec() {
  OPENSSL_cleanse(enc_key_.data(), enc_key_.size());
  OPENSSL_cleanse(hmac_key_.data(), hmac_key_.size());
}

bool PageCodec::compute_hmac(std::uint32_t pgno, const std::uint8_t* stored, std::uint8_t* mac_out) {
  const std::size_t off = encrypted_offset(pgno);
  std::uint8_t pgno_le[4] = {static_cast<std::uint8_t>(pgno), static_cast<std::uint8_t>(pgno >> 8),
                             static_cast<std::uint8_t>(pgno >> 16), static_cast<std::uint8_t>(pgno >> 24)};
  std::size_t mac_len = 0;
  // Re-initialising without a key keeps the HMAC key set at derivation.
  return EVP_MAC_init(ctx_->hmac, nullptr, 0, nullptr) == 1 &&
         EVP_MAC_update(ctx_->hmac, stored + off, kHmacOffset - off) == 1 &&
         EVP_MAC_update(ctx_->hmac, pgno_le, sizeof pgno_le) == 1 &&
         EVP_MAC_final(ctx_->hmac, mac_out, &mac_len, kHmacSize) == 1 && mac_len == kHmacSize;
}

bool PageCodec::verify(std::uint32_t pgno, const std::uint8_t* stored) {
  std::uint8_t mac[kHmacSize];
  if (!compute_hmac(pgno, stored, mac)) return false;
  return CRYPTO_memcmp(mac, stored + kHmacOffset, kHmacSize) == 0;
}

bool PageCodec::encrypt(std::uint32_t pgno, const std::uint8_t* plain, std::uint8_t* out) {
  const std::size_t off = encrypted_offset(pgno);
  std::uint8_t* iv = out + kIvOffset;
  if (!ctx_->ivs.take(iv)) return false;
  int len = 0;
  if (EVP_EncryptInit_ex(ctx_->enc, nullptr, nullptr, nullptr, iv) != 1 ||
      EVP_EncryptUpdate(ctx_->enc, out + off, &len, plain + off, static_cast<int>(kIvOffset - off)) != 1 ||
      len != static_cast<int>(kIvOffset - off))
    return false;
  if (pgno == 1) std::memcpy(out, salt_.data(), kSaltSize);
  return compute_hmac(pgno, out, out + kHmacOffset);
}

bool PageCodec::decrypt(std::uint32_t pgno, const std::uint8_t* stored, std::uint8_t* out) {
  if (!verify(pgno, stored)) return false;
  const std::size_t off = encrypted_offset(pgno);
  int len = 0;
  if (EVP_DecryptInit_ex(ctx_->dec, nullptr, nullptr, nullptr, stored + kIvOffset) != 1 ||
      EVP_DecryptUpdate(ctx_->dec, out + off, &len, stored + off, static_cast<int>(kIvOffset - off)) != 1 ||
      len != static_cast<int>(kIvOffset - off))
    return false;
  if (pgno == 1) std::memcpy(out, kSqliteHeader, sizeof kSqliteHeader);
  std::memcpy(out + kIvOffset, stored + kIvOffset, kReserve);
  return true;
}

}  // namespace wrenpost::db::cipher
