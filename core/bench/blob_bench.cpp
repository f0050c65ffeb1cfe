// Cost of the encrypted blob store against plain files written the same durable way (temporary
// file, fsync, rename) and read whole, measured in one run. Prints ratios (store / plain).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "blob/blob_store.h"
#include "util/durable_file.h"
#include "util/encoding.h"

namespace fs = std::filesystem;
using namespace wrenpost;

namespace {

template <typename F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/wp-blob-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path dir(pattern);
  auto store = blob::BlobStore::create(dir, std::string(64, 'a'));
  if (!store.ok()) return 1;
  fs::create_directories(dir / "plain");

  std::printf("%-10s %8s %14s %14s %16s\n", "size", "count", "put/plain", "read/plain", "dup put/read");
  for (std::size_t size : {std::size_t(4) << 10, std::size_t(256) << 10, std::size_t(4) << 20}) {
    const int count = size >= (std::size_t(4) << 20) ? 8 : 64;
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
    std::printf("%-10zu %8d %14.2f %14.2f %16.2f\n", size, count, blob_put / plain_write, blob_read / plain_read,
                dup_put / blob_read);
  }
  fs::remove_all(dir);
  return 0;
}
