// Checkpoints of the write-ahead log on the store's own thread: commits keep every row while the
// thread works beside them (also across a crash), the log is moved into the file without anyone
// asking, a writer past its limit checkpoints itself, and a failing thread costs nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "db/checkpointer.h"
#include "store/store.h"
#include "store/wipe.h"
#include "support/forked_child.h"
#include "support/query_text.h"
#include "support/temp_dir.h"
#include "support/test_key.h"
#include "util/log.h"

namespace wrenpost::store {
namespace {

namespace fs = std::filesystem;
using namespace wrenpost::testing;

const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// One WAL frame: its header and a 4 KiB page.
constexpr std::uintmax_t kFrameBytes = 24 + 4096;

constexpr std::string_view kTable = "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT NOT NULL)";
// About one page per row: each commit appends a few frames (leaf, parent, page 1).
constexpr std::string_view kInsert = "INSERT INTO t(id, body) VALUES (?1, printf('%.*c', 3000, char(65 + ?1 % 26)))";
constexpr std::string_view kRowsIntact =
    "SELECT count(*) FROM t WHERE body = printf('%.*c', 3000, char(65 + id % 26))";

Status insert_row(db::Connection& conn, std::int64_t id) {
  db::Statement stmt = WP_TRY(conn.prepare_cached(kInsert));
  stmt.bind_int(1, id);
  return stmt.run();
}

// Commits rows first_id, first_id + 1, ... one transaction each.
void commit_rows(const Store& store, std::int64_t first_id, int count) {
  for (int i = 0; i < count; ++i) {
    auto db = store.lock();
    Status done = insert_row(*db, first_id + i);
    ASSERT_TRUE(done.ok()) << done.error().full_text();
  }
}

std::uintmax_t size_of(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Opens the database afresh (recovering its log) and checks the rows 1..rows and both integrity
// checks.
void expect_whole(const fs::path& path, std::int64_t rows) {
  db::OpenOptions options;
  options.key = kTestKey;
  auto conn = db::Connection::open(path, options);
  ASSERT_TRUE(conn.ok()) << conn.error().full_text();
  ASSERT_TRUE(conn->exec("PRAGMA temp_store = MEMORY").ok());
  EXPECT_EQ(query_text(*conn, "SELECT count(*) || '/' || min(id) || '/' || max(id) FROM t"),
            std::to_string(rows) + "/1/" + std::to_string(rows) + ";");
  EXPECT_EQ(query_text(*conn, kRowsIntact), std::to_string(rows) + ";");
  EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok;");
  ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  EXPECT_EQ(query_text(*conn, "PRAGMA cipher_integrity_check"), "");
}

Store open_store(const fs::path& dir, const db::CheckpointLimits& limits) {
  auto store = Store::open(dir, kTestKey, limits);
  EXPECT_TRUE(store.ok()) << store.error().full_text();
  auto db = store->lock();
  EXPECT_TRUE(db->exec(kTable).ok());
  return std::move(store).value();
}

TEST(Checkpointer, ManySmallCommitsBesideTheThreadKeepEveryRow) {
  TempDir dir;
  constexpr int kRows = 1500;
  {
    // A low wake-up mark: the thread runs dozens of passes while the rows go in.
    Store store = open_store(dir.path(), {.wake_pages = 64});
    commit_rows(store, 1, kRows);
    store.wait_for_checkpointer();
    auto counts = store.checkpoint_counts();
    EXPECT_GT(counts.background_passes, 1u);
    EXPECT_EQ(counts.failures, 0u);
    EXPECT_EQ(counts.writer_passes, 0u);
  }
  // Closed: the writer's connection went last and removed the log.
  EXPECT_FALSE(fs::exists(dir / (std::string(kDatabaseFileName) + "-wal")));
  expect_whole(dir / kDatabaseFileName, kRows);
}

// The process dies (no close, the thread perhaps in the middle of a pass) after its commits and
// inside one more transaction: every committed row comes back, the uncommitted one does not.
TEST(Checkpointer, CrashWhileTheThreadCheckpointsKeepsEveryCommit) {
  TempDir dir;
  constexpr int kRows = 1200;
  ASSERT_EQ(run_in_child([&] {
              auto store = Store::open(dir.path(), kTestKey, {.wake_pages = 64});
              if (!store.ok()) return 10;
              auto db = store->lock();
              if (!db->exec(kTable).ok()) return 11;
              for (int id = 1; id <= kRows; ++id)
                if (!insert_row(*db, id).ok()) return 12;
              if (!db->exec("BEGIN").ok() || !insert_row(*db, kRows + 1).ok()) return 13;
              end_child_now();
            }),
            ChildEnd::exited(0));
  ASSERT_GT(size_of(dir / (std::string(kDatabaseFileName) + "-wal")), 0u);
  expect_whole(dir / kDatabaseFileName, kRows);
}

TEST(Checkpointer, LogMovesIntoTheFileWithoutAnExplicitCheckpoint) {
  TempDir dir;
  constexpr int kWake = 64;
  const fs::path db_path = dir / kDatabaseFileName;
  const fs::path wal_path = dir / (std::string(kDatabaseFileName) + "-wal");
  Store store = open_store(dir.path(), {.wake_pages = kWake});
  auto page_count = [&] { return *store.lock()->query_int("PRAGMA page_count"); };

  commit_rows(store, 1, 1500);
  store.wait_for_checkpointer();
  // What a commit left below the wake-up mark may still wait in the log; everything else is in
  // the file.
  EXPECT_GE(size_of(db_path) / 4096 + kWake, static_cast<std::uintmax_t>(page_count()));
  EXPECT_GT(page_count(), 1500);
  const std::uintmax_t wal_after_burst = size_of(wal_path);

  // Commits with the thread keeping up: the log starts over instead of growing.
  for (int i = 0; i < 300; ++i) {
    commit_rows(store, 1501 + i, 1);
    store.wait_for_checkpointer();
  }
  EXPECT_LE(size_of(wal_path), std::max(wal_after_burst, (kWake + 8) * kFrameBytes));
  // Started over, the log is cut back to the store's journal size limit.
  EXPECT_LE(size_of(wal_path), 4u << 20);
  EXPECT_GE(size_of(db_path) / 4096 + kWake, static_cast<std::uintmax_t>(page_count()));
  auto counts = store.checkpoint_counts();
  EXPECT_EQ(counts.writer_passes, 0u);
  EXPECT_GT(counts.background_passes, 0u);
}

// Without the thread, the committing writer alone keeps the log within its limit.
TEST(Checkpointer, WriterPastTheLimitCheckpointsItself) {
  TempDir dir;
  constexpr int kLimit = 256;
  const fs::path wal_path = dir / (std::string(kDatabaseFileName) + "-wal");
  Store store = open_store(dir.path(), {.wake_pages = 64, .writer_pages = kLimit, .background = false});
  commit_rows(store, 1, 1500);
  auto counts = store.checkpoint_counts();
  EXPECT_GT(counts.writer_passes, 3u);
  EXPECT_EQ(counts.background_passes, 0u);
  // A commit appends a handful of frames at most.
  EXPECT_LT(counts.peak_wal_pages, kLimit + 8);
  EXPECT_LT(size_of(wal_path), (kLimit + 8) * kFrameBytes);
  EXPECT_EQ(*store.lock()->query_int(kRowsIntact), 1500);
}

// The thread cannot open its connection (here: a key that does not fit). Each wake-up tries again
// and logs the failure without the key; the writer goes on and loses nothing.
TEST(Checkpointer, FailingThreadIsLoggedRetriedAndHarmless) {
  TempDir dir;
  const fs::path path = dir / "failing.db";
  db::OpenOptions options;
  options.key = kTestKey;
  auto writer = db::Connection::open(path, options);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL; PRAGMA temp_store = MEMORY;").ok());
  ASSERT_TRUE(writer->exec(kTable).ok());

  log::CaptureSink logs;
  std::optional<db::Checkpointer> checkpointer;
  checkpointer.emplace(path, kOtherKey, db::CheckpointLimits{.wake_pages = 32});
  checkpointer->attach(writer->raw());
  for (int id = 1; id <= 100; ++id) ASSERT_TRUE(insert_row(*writer, id).ok());
  checkpointer->wait_idle();
  const auto first = checkpointer->counts().failures;
  EXPECT_GE(first, 1u);
  ASSERT_TRUE(insert_row(*writer, 101).ok());  // the log is still past the mark: a new try
  checkpointer->wait_idle();
  EXPECT_EQ(checkpointer->counts().failures, first + 1);
  EXPECT_EQ(checkpointer->counts().background_passes, 0u);

  checkpointer->stop();
  checkpointer->detach(writer->raw());
  checkpointer.reset();
  EXPECT_NE(logs.text().find("WARN wrenpost_core::db: background checkpoint failed"), std::string::npos)
      << logs.text();
  EXPECT_EQ(logs.text().find(kOtherKey), std::string::npos);
  EXPECT_EQ(*writer->query_int(kRowsIntact), 101);
  writer->close();
  expect_whole(path, 101);
}

// A large commit keeps the thread busy for a while; the wipe's truncating checkpoint comes in
// the middle of that pass. SQLite would turn it away at once ("busy", nothing truncated) if it
// did not wait for the pass.
TEST(Checkpointer, WipeEmptiesTheLogWhileTheThreadIsInAPass) {
  TempDir dir;
  const fs::path wal_path = dir / (std::string(kDatabaseFileName) + "-wal");
  Store store = open_store(dir.path(), {.wake_pages = 64});
  for (int round = 0; round < 2; ++round) {
    {
      auto db = store.lock();
      ASSERT_TRUE(db->exec("BEGIN").ok());
      for (int id = 1; id <= 2000; ++id) ASSERT_TRUE(insert_row(*db, round * 10000 + id).ok());
      ASSERT_TRUE(db->exec("COMMIT").ok());
    }
    commit_rows(store, round * 10000 + 2001, 5);
    ASSERT_GT(size_of(wal_path), 0u);
    ASSERT_TRUE(wipe(store).ok());
    EXPECT_EQ(size_of(wal_path), 0u);
  }
}

}  // namespace
}  // namespace wrenpost::store
