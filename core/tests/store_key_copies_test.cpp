// Copies of the database key live only as long as they are needed and are wiped before their
// memory goes back to the allocator: while a store opens, checkpoints on its thread and closes,
// every block freed through operator delete is searched for the key text.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "db/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

const char kKey[] = "5c1f0e9a7b3d2c4e6f8a9b0c1d2e3f405162738495a6b7c8d9eaf0b1c2d3e4f5";
std::atomic<bool> g_watching{false};
std::atomic<int> g_freed_with_key{0};

void inspect(void* p) {
  if (p == nullptr || !g_watching.load(std::memory_order_relaxed)) return;
  if (memmem(p, malloc_usable_size(p), kKey, sizeof kKey - 1) != nullptr) g_freed_with_key.fetch_add(1);
}

}  // namespace

// New takes its blocks from malloc too, so the replaced delete always frees what malloc gave (a
// sanitizer build checks that every block goes back the way it came).
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  inspect(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  inspect(p);
  std::free(p);
}

namespace wrenpost::store {
namespace {

TEST(KeyCopies, NoFreedBlockHoldsTheKeyWhileAStoreOpensCheckpointsAndCloses) {
  // The search itself: a copy freed unwiped is found.
  g_watching = true;
  { std::string copy(kKey); }
  g_watching = false;
  ASSERT_EQ(g_freed_with_key.exchange(0), 1);

  wrenpost::testing::TempDir dir;
  g_watching = true;
  {
    db::OpenOptions options;
    options.key = kKey;
    db::OpenOptions assigned;
    assigned = options;
    db::OpenOptions copied(options);
  }
  {
    db::CheckpointLimits limits;
    limits.wake_pages = 1;  // the first commit wakes the thread, which opens its own connection
    auto store = Store::open(dir.path(), kKey, limits);
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    ASSERT_TRUE(store->put_setting("k", "v").ok());
    store->wait_for_checkpointer();
    EXPECT_GE(store->checkpoint_counts().background_passes, 1u);
  }
  g_watching = false;
  EXPECT_EQ(g_freed_with_key.load(), 0);
}

}  // namespace
}  // namespace wrenpost::store
