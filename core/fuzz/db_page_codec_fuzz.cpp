// The codec's page reader on hostile bytes: stored pages (random or mutated from real SQLCipher
// pages) never crash it and are never handed back unless their HMAC holds; a whole file of
// such pages opened through the VFS fails cleanly.
//
// Input: byte 0 picks the mode, bytes 1-4 the page number (little-endian), the rest is data.
//   mode 0: data is a stored page; decrypt it.
//   mode 1: data is a plain page; encrypt it, flip the bit the page number names, decrypt.
//   mode 2: data is a database file; open it keyed through the VFS and read it all.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/page_codec.h"
#include "db/sqlite.h"

using namespace wrenpost::db;

namespace {

// The fixtures' raw key 00 01 .. 1f, so real SQLCipher pages make good seeds.
const char* kRawKey = "x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'";

cipher::PageCodec& codec_for(const cipher::Salt& salt) {
  static std::unique_ptr<cipher::PageCodec> codec;
  static cipher::Salt current{};
  if (!codec || current != salt) {
    codec = std::move(cipher::PageCodec::derive(cipher::KeySpec::parse(kRawKey), salt)).value();
    current = salt;
  }
  return *codec;
}

// The HMAC computed here, apart from the codec, as the format defines it.
bool hmac_holds(const cipher::Salt& salt, std::uint32_t pgno, const std::uint8_t* page) {
  std::uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  cipher::Salt mask = salt;
  for (auto& b : mask) b ^= 0x3a;
  std::uint8_t hmac_key[32];
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key), 32, mask.data(), 16, 2, EVP_sha512(), 32, hmac_key);
  std::size_t off = pgno == 1 ? 16 : 0;
  std::string data(reinterpret_cast<const char*>(page) + off, 4032 - off);
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>(pgno >> (8 * i)));
  unsigned char mac[64];
  unsigned int len = 0;
  HMAC(EVP_sha512(), hmac_key, 32, reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  return CRYPTO_memcmp(mac, page + 4032, 64) == 0;
}

void fuzz_page(std::uint32_t pgno, const std::uint8_t* data, std::size_t size) {
  std::uint8_t page[cipher::kPageSize] = {};
  std::memcpy(page, data, size < sizeof page ? size : sizeof page);
  cipher::Salt salt;
  std::memcpy(salt.data(), page, salt.size());
  std::uint8_t out[cipher::kPageSize];
  std::memset(out, 0xAB, sizeof out);
  bool ok = codec_for(salt).decrypt(pgno, page, out);
  if (ok != hmac_holds(salt, pgno, page)) std::abort();
  if (!ok) {
    for (std::uint8_t b : out)
      if (b != 0xAB) std::abort();  // nothing handed back from a page that failed
  }
}

void fuzz_round_trip(std::uint32_t pgno_and_bit, const std::uint8_t* data, std::size_t size) {
  std::uint8_t plain[cipher::kPageSize] = {};
  std::memcpy(plain, data, size < sizeof plain ? size : sizeof plain);
  const std::uint32_t pgno = 2 + (pgno_and_bit & 0xff);
  cipher::Salt salt{};
  auto& codec = codec_for(salt);
  std::uint8_t stored[cipher::kPageSize], back[cipher::kPageSize];
  if (!codec.encrypt(pgno, plain, stored)) std::abort();
  if (!codec.decrypt(pgno, stored, back) || std::memcmp(back, plain, 4016) != 0) std::abort();
  if (codec.decrypt(pgno + 1, stored, back)) std::abort();  // bound to its page number
  const std::uint32_t bit = (pgno_and_bit >> 8) % (cipher::kPageSize * 8);
  stored[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  if (codec.decrypt(pgno, stored, back)) std::abort();
}

void fuzz_file(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/wrenpost-codec-fuzz-" + std::to_string(getpid()) + ".db";
  std::remove(path.c_str());
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  std::remove((path + "-journal").c_str());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  OpenOptions options;
  options.key = kRawKey;
  options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  auto conn = Connection::open(path, options);
  if (!conn.ok()) return;
  (void)conn->exec("PRAGMA temp_store = MEMORY");
  for (const char* sql : {"SELECT count(*) FROM sqlite_master", "PRAGMA integrity_check", "PRAGMA cipher_integrity_check",
                          "SELECT * FROM people", "SELECT * FROM messages_fts WHERE messages_fts MATCH 'cafe'"}) {
    auto stmt = conn->prepare(sql);
    if (!stmt.ok()) continue;
    for (int i = 0; i < 10000; ++i) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5 || size > 64 * 1024) return 0;
  std::uint32_t word;
  std::memcpy(&word, data + 1, 4);
  switch (data[0] % 3) {
    case 0: fuzz_page(word % 64 + 1, data + 5, size - 5); break;
    case 1: fuzz_round_trip(word, data + 5, size - 5); break;
    case 2: fuzz_file(data + 5, size - 5); break;
  }
  return 0;
}
