// The page HMAC keeps SHA-512 states of its own (see PageCodec::Contexts), through OpenSSL's
// SHA512_CTX interface, which OpenSSL 3 marks deprecated in favour of EVP.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "db/page_codec.h"

#include <pthread.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstring>

#include "util/encoding.h"

namespace wrenpost::db::cipher {

namespace {

// These 16 bytes fill the same slot as the salt on page 1, so encrypt() can drop them and
// decrypt() can put them back from this constant.
constexpr std::uint8_t kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', 0};

// True for empty text as well; parse() relies on its own length checks to turn that case away.
bool all_hex(std::string_view text) {
  for (char c : text)
    if (util::hex_value(c) < 0) return false;
  return true;
}

// Expects hex that all_hex() has accepted and room in out for half its length. "1f" becomes 1 * 16
// + 15 = 31.
void hex_to_bytes(std::string_view hex, std::uint8_t* out) {
  for (std::size_t i = 0; i < hex.size() / 2; ++i)
    out[i] = static_cast<std::uint8_t>(util::hex_value(hex[2 * i]) * 16 + util::hex_value(hex[2 * i + 1]));
}

// Encrypted range of a page: page 1 keeps its salt in clear.
std::size_t encrypted_offset(std::uint32_t pgno) { return pgno == 1 ? kSaltSize : 0; }
// The encrypted part is 4016 bytes (251 AES blocks), or 4000 (250 blocks) on page 1. Both are
// whole blocks, which lets the cipher run without padding.
constexpr std::size_t kIvOffset = kPageSize - kReserve;  // 4016
constexpr std::size_t kHmacOffset = kIvOffset + kIvSize;  // 4032

}  // namespace

// ---- KeySpec -----------------------------------------------------------------------------------

KeySpec KeySpec::parse(std::string_view text) {
  KeySpec key;
  // The minimum of 3 keeps the two quotes apart: in x' alone, text[1] and text.back() are the same
  // character, and size() - 3 below would wrap around.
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
  // Blob-like text with a wrong length or a non-hex digit also lands here, and its x and quotes
  // are then part of the passphrase. Parsing therefore has no failure result.
  key.kind_ = Kind::passphrase;
  key.passphrase_.assign(text);
  return key;
}

KeySpec::KeySpec(const KeySpec& other)
    : kind_(other.kind_), passphrase_(other.passphrase_), raw_(other.raw_), salt_(other.salt_) {}

// The old key is wiped before the new one is copied in, because assigning a string may free its
// old buffer with the passphrase still in it. The self-check is needed since wipe() would
// otherwise erase the source.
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
  // Must come before clear(), after which size() is 0 and nothing would be overwritten.
  if (!passphrase_.empty()) OPENSSL_cleanse(passphrase_.data(), passphrase_.size());
  passphrase_.clear();
  OPENSSL_cleanse(raw_.data(), raw_.size());
  OPENSSL_cleanse(salt_.data(), salt_.size());
}

// Compares the form as well as the bytes, so a raw key never equals the same key given with a
// salt. The size check must precede the first CRYPTO_memcmp, which reads that many bytes from both
// sides.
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
  // The static initialiser runs once per process, so a fork raises the count by one however often
  // this is called.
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

  // Hands out each 16-byte slice once. If the generator fails, it returns false with used_ and
  // generation_ unchanged, so the next call tries the refill again.
  bool take(std::uint8_t* iv) {
    const unsigned generation = fork_generation();
    // The pool holds 256 IVs, 4096 bytes: after the 256th, used_ is 4096 and 4096 + 16 exceeds the
    // size, which forces a refill. A changed generation discards whatever is left.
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
  // Starts as if used up, so the first take() fills the pool and the zeroed bytes are never handed
  // out.
  std::size_t used_ = bytes_.size();
  unsigned generation_ = 0;
};

}  // namespace

// HMAC-SHA512 runs from the digest states of the key's inner and outer pads, computed once per
// key: EVP's HMAC copied two digest contexts through the heap (allocated, wiped and freed) for
// every page, a tenth of the page's whole work. The states are key material and are wiped.
struct PageCodec::Contexts {
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  SHA512_CTX hmac_inner{};
  SHA512_CTX hmac_outer{};
  IvPool ivs;
  ~Contexts() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    OPENSSL_cleanse(&hmac_inner, sizeof hmac_inner);
    OPENSSL_cleanse(&hmac_outer, sizeof hmac_outer);
  }
};

Result<Salt> random_salt() {
  Salt salt;
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return Error("random generator failed");
  return salt;
}

// The salt always comes from the argument; one carried inside the key spec is not read here. A
// passphrase costs the full iteration count, while a raw key is used directly as the encryption
// key. On an error return the codec's destructor wipes what was derived so far.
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
  // The HMAC key is derived from the encryption key, with every salt byte XORed with a mask so
  // that the two derivations use different salts. Raw keys take this step too.
  Salt hmac_salt = salt;
  for (auto& b : hmac_salt) b ^= kHmacSaltMask;
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(codec->enc_key_.data()), kKeySize, hmac_salt.data(),
                        static_cast<int>(hmac_salt.size()), kHmacKdfIterations, EVP_sha512(), kKeySize,
                        codec->hmac_key_.data()) != 1)
    return Error("key derivation failed");

  WP_TRY(codec->make_contexts());
  return codec;
}

// Copies the derived keys and so skips both PBKDF2 runs. The clone gets its own cipher contexts
// and an empty IV pool, so it never repeats IVs already drawn by this codec.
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
  if (!ctx->enc || !ctx->dec) return Error("cipher set-up failed");
  // The key (shorter than SHA-512's 128-byte block) padded with zeros, XORed with each pad.
  std::uint8_t inner_pad[SHA512_CBLOCK] = {}, outer_pad[SHA512_CBLOCK] = {};
  std::memcpy(inner_pad, hmac_key_.data(), hmac_key_.size());
  std::memcpy(outer_pad, hmac_key_.data(), hmac_key_.size());
  for (std::size_t i = 0; i < SHA512_CBLOCK; ++i) {
    inner_pad[i] ^= 0x36;
    outer_pad[i] ^= 0x5c;
  }
  const bool pads_hashed = SHA512_Init(&ctx->hmac_inner) == 1 &&
                           SHA512_Update(&ctx->hmac_inner, inner_pad, sizeof inner_pad) == 1 &&
                           SHA512_Init(&ctx->hmac_outer) == 1 &&
                           SHA512_Update(&ctx->hmac_outer, outer_pad, sizeof outer_pad) == 1;
  OPENSSL_cleanse(inner_pad, sizeof inner_pad);
  OPENSSL_cleanse(outer_pad, sizeof outer_pad);
  // The key is set once here; encrypt() and decrypt() later pass only an IV, which keeps the key
  // schedule. With padding off, EVP_DecryptUpdate does not hold back the last block, so no Final
  // call is needed.
  if (!pads_hashed || EVP_EncryptInit_ex(ctx->enc, EVP_aes_256_cbc(), nullptr, enc_key_.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx->dec, EVP_aes_256_cbc(), nullptr, enc_key_.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx->enc, 0) != 1 || EVP_CIPHER_CTX_set_padding(ctx->dec, 0) != 1)
    return Error("cipher set-up failed");
  // Stored only when every step has succeeded, so ctx_ never points to half-built contexts.
  ctx_ = std::move(ctx);
  return ok_status();
}

PageCodec::~PageCodec() {
  OPENSSL_cleanse(enc_key_.data(), enc_key_.size());
  OPENSSL_cleanse(hmac_key_.data(), hmac_key_.size());
}

// Covers the ciphertext and the IV, bytes 0 to 4031 (from 16 on page 1), followed by the page
// number. A valid page copied to another position therefore fails verification.
bool PageCodec::compute_hmac(std::uint32_t pgno, const std::uint8_t* stored, std::uint8_t* mac_out) {
  const std::size_t off = encrypted_offset(pgno);
  // Written byte by byte so the order is little-endian on any host: page 258 gives 02 01 00 00.
  std::uint8_t pgno_le[4] = {static_cast<std::uint8_t>(pgno), static_cast<std::uint8_t>(pgno >> 8),
                             static_cast<std::uint8_t>(pgno >> 16), static_cast<std::uint8_t>(pgno >> 24)};
  static_assert(SHA512_DIGEST_LENGTH == kHmacSize);
  // Works on a copy, since hashing changes the state and the stored one must serve the next page.
  SHA512_CTX sha = ctx_->hmac_inner;
  std::uint8_t inner[SHA512_DIGEST_LENGTH];
  bool done = SHA512_Update(&sha, stored + off, kHmacOffset - off) == 1 &&
              SHA512_Update(&sha, pgno_le, sizeof pgno_le) == 1 && SHA512_Final(inner, &sha) == 1;
  sha = ctx_->hmac_outer;
  done = done && SHA512_Update(&sha, inner, sizeof inner) == 1 && SHA512_Final(mac_out, &sha) == 1;
  OPENSSL_cleanse(&sha, sizeof sha);
  OPENSSL_cleanse(inner, sizeof inner);
  return done;
}

// False means either a mismatch or a failed hash computation; callers cannot tell them apart.
bool PageCodec::verify(std::uint32_t pgno, const std::uint8_t* stored) {
  std::uint8_t mac[kHmacSize];
  if (!compute_hmac(pgno, stored, mac)) return false;
  return CRYPTO_memcmp(mac, stored + kHmacOffset, kHmacSize) == 0;
}

// Fills all 4096 bytes of out: ciphertext, IV, HMAC. The last 80 bytes of plain are ignored, as
// are the first 16 on page 1. When it returns false, out may be partly written and must not be
// stored.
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
  // Has to be last, because the HMAC is computed over the ciphertext and IV already in out.
  return compute_hmac(pgno, out, out + kHmacOffset);
}

bool PageCodec::decrypt(std::uint32_t pgno, const std::uint8_t* stored, std::uint8_t* out) {
  // Checked before any decryption, so a page that fails leaves out untouched.
  if (!verify(pgno, stored)) return false;
  const std::size_t off = encrypted_offset(pgno);
  int len = 0;
  if (EVP_DecryptInit_ex(ctx_->dec, nullptr, nullptr, nullptr, stored + kIvOffset) != 1 ||
      EVP_DecryptUpdate(ctx_->dec, out + off, &len, stored + off, static_cast<int>(kIvOffset - off)) != 1 ||
      len != static_cast<int>(kIvOffset - off))
    return false;
  if (pgno == 1) std::memcpy(out, kSqliteHeader, sizeof kSqliteHeader);
  // The reserve is passed on as stored, IV and HMAC included, so that every byte of out is
  // defined.
  std::memcpy(out + kIvOffset, stored + kIvOffset, kReserve);
  return true;
}

}  // namespace wrenpost::db::cipher
