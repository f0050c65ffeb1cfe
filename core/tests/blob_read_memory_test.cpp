// Reading a blob holds one buffer of the content's size: the file is read into it and decrypted
// where it lies. (Holding the file's bytes and the plaintext in two buffers made every large read
// give its memory back to the system and fault it in again, so reads grew far faster than sizes.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "blob/blob_store.h"
#include "support/temp_dir.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocated{0};

void* allocate(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocated.fetch_add(n);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace wrenpost::blob {
namespace {

TEST(BlobRead, ALargeBlobIsReadIntoOneBufferOfItsSize) {
  wrenpost::testing::TempDir dir;
  auto store = BlobStore::create(dir.path(), std::string(64, 'b'));
  ASSERT_TRUE(store.ok());
  for (std::size_t size : {std::size_t(4) << 20, std::size_t(25) << 20}) {
    SCOPED_TRACE(size);
    std::string content(size, 'x');
    content.replace(size / 2, 5, "midst");
    auto name = store->put(content);
    ASSERT_TRUE(name.ok()) << name.error().full_text();

    g_allocated = 0;
    g_counting = true;
    auto read = store->read(*name);
    g_counting = false;
    ASSERT_TRUE(read.ok()) << read.error().full_text();
    EXPECT_TRUE(*read == content);
    EXPECT_LT(g_allocated.load(), size + size / 16);
  }
}

}  // namespace
}  // namespace wrenpost::blob
