// A full disk under the store and the blob files, on a small file system the test mounts: the
// failure is of kind no_space in the interface's words (never SQLite's English), the store stays
// readable, and a blob write that failed leaves no temporary file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "blob/blob_store.h"
#include "store/store.h"
#include "support/small_filesystem.h"
#include "support/test_key.h"

namespace wrenpost {
namespace {
namespace fs = std::filesystem;
using testing::kTestKey;
using testing::SmallFilesystem;

// Content of `bytes` unlike any other call's (blobs are named by their content).
std::string filler(int n, std::size_t bytes) {
  std::string out(bytes, '\0');
  std::uint32_t x = 2166136261u ^ static_cast<std::uint32_t>(n);
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::vector<fs::path> temporary_files(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".tmp") found.push_back(it->path());
  return found;
}

TEST(FullDisk, TheStoreSaysSoInTheInterfacesWordsAndStaysReadable) {
  SmallFilesystem disk(2 * 1024 * 1024);
  WRENPOST_SKIP_WITHOUT(disk);
  auto store = store::Store::open(disk.path(), kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  ASSERT_TRUE(store->put_setting("kept", "1").ok());
  Status written;
  for (int i = 0; i < 200 && written.ok(); ++i) written = store->put_setting("fill" + std::to_string(i), filler(i, 64 * 1024));
  ASSERT_FALSE(written.ok()) << "the disk never filled";
  EXPECT_TRUE(written.error().is(ErrorKind::no_space)) << error_kind_name(written.error().kind());
  EXPECT_EQ(written.error().full_text(), "недостаточно места на диске");
  EXPECT_EQ(store->get_setting("kept").value_or(std::nullopt), "1");
}

TEST(FullDisk, ABlobThatDoesNotFitLeavesNoTemporaryFile) {
  SmallFilesystem disk(512 * 1024);
  WRENPOST_SKIP_WITHOUT(disk);
  fs::create_directory(disk / "blobs");
  auto blobs = blob::BlobStore::create(disk.path(), kTestKey);
  ASSERT_TRUE(blobs.ok()) << blobs.error().full_text();
  Result<std::string> put = std::string();
  int stored = 0;
  for (; stored < 100; ++stored) {
    put = blobs->put(filler(stored, 48 * 1024));
    if (!put.ok()) break;
  }
  ASSERT_FALSE(put.ok()) << "the disk never filled";
  EXPECT_TRUE(put.error().is(ErrorKind::no_space)) << put.error().full_text();
  EXPECT_NE(put.error().display().find("недостаточно места на диске"), std::string::npos) << put.error().display();
  EXPECT_TRUE(temporary_files(disk / "blobs").empty());
  // What fitted is whole.
  for (int i = 0; i < stored; ++i) {
    auto name = blobs->put(filler(i, 48 * 1024));
    ASSERT_TRUE(name.ok()) << i;
    EXPECT_EQ(blobs->read(*name).value_or(""), filler(i, 48 * 1024)) << i;
  }
}

}  // namespace
}  // namespace wrenpost
