// Cost of the encrypted blob store against plain files written the same durable way (temporary
// file, fsync, rename) and read whole, measured in one run. Prints ratios (store / plain), and
// beside the reads the speed of the cipher alone on the same bytes in memory (ChaCha20-Poly1305,
// in place): a read should cost the plain read plus about that, at every size.
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "blob/blob_store.h"
#include "util/durable_file.h"
#include "util/encoding.h"
#include "testenv/bench_goal.h"

namespace fs = std::filesystem;
using namespace wrenpost;

namespace {

template <typename F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds per pass of the cipher over `size` bytes already in memory.
double cipher_seconds(std::size_t size, int passes) {
  std::string data(size, 'c');
  unsigned char key[32] = {1}, nonce[12] = {2}, tag[16];
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  return seconds([&] {
           for (int i = 0; i < passes; ++i) {
             EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
             int len = 0;
             EVP_EncryptInit_ex2(ctx, EVP_chacha20_poly1305(), key, nonce, nullptr);
             EVP_EncryptUpdate(ctx, bytes, &len, bytes, static_cast<int>(size));
             EVP_EncryptFinal_ex(ctx, bytes + len, &len);
             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
             EVP_CIPHER_CTX_free(ctx);
           }
         }) /
         passes;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/wp-blob-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path dir(pattern);
  auto store = blob::BlobStore::create(dir, std::string(64, 'a'));
  if (!store.ok()) return 1;
  fs::create_directories(dir / "plain");

  std::printf("%-10s %6s %10s %11s %13s %12s %12s %12s\n", "size", "count", "put/plain", "read/plain",
              "dup put/read", "read MB/s", "cipher MB/s", "read/cipher");
  for (std::size_t size : {std::size_t(4) << 10, std::size_t(256) << 10, std::size_t(4) << 20, std::size_t(25) << 20}) {
    const int count = size >= (std::size_t(25) << 20) ? 3 : size >= (std::size_t(4) << 20) ? 8 : 64;
    std::vector<std::string> contents;
    for (int i = 0; i < count; ++i) contents.push_back(std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i));
    std::vector<std::string> names;

    double plain_write = seconds([&] {
      for (int i = 0; i < count; ++i) {
        fs::path p = dir / "plain" / std::to_string(i);
        (void)util::write_file_durably(p, fs::path(p) += ".tmp", contents[i], 0600);
      }
    });
    double blob_put = seconds([&] {
      for (const auto& c : contents) names.push_back(store->put(c).value_or(""));
    });
    double plain_read = seconds([&] {
      for (int i = 0; i < count; ++i) (void)util::read_whole_file(dir / "plain" / std::to_string(i));
    });
    double blob_read = seconds([&] {
      for (const auto& n : names) (void)store->read(n);
    });
    // A content already stored: read and authenticate the existing file, no write.
    double dup_put = seconds([&] {
      for (const auto& c : contents) (void)store->put(c);
    });
    const double cipher = cipher_seconds(size, count);
    const double read_each = blob_read / count;
    std::printf("%-10zu %6d %10.2f %11.2f %13.2f %12.0f %12.0f %12.2f\n", size, count, blob_put / plain_write,
                blob_read / plain_read, dup_put / blob_read, size / read_each / 1e6, size / cipher / 1e6,
                read_each / cipher);
    // Reading must grow with the size: a large blob within a small multiple of the cipher alone.
    if (size >= (std::size_t(4) << 20))
      testenv::print_goal("blob_bench", std::to_string(size >> 20) + " MiB read/cipher time", read_each / cipher, "<=", 3);
  }
  fs::remove_all(dir);
  return 0;
}
