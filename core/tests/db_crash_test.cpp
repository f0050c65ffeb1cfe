// Crash safety of the encrypted database: a child process dies (_exit, no close) in the middle of
// a transaction; the database then reopens with every committed transaction and none of the
// uncommitted one, in WAL and in rollback-journal mode.
#include <gtest/gtest.h>

#include <string>

#include "db/sqlite.h"
#include "support/forked_child.h"
#include "support/query_text.h"
#include "support/temp_dir.h"
#include "support/test_key.h"

namespace wrenpost::db {
namespace {

namespace fs = std::filesystem;
using namespace wrenpost::testing;

// 300 rows of 600 bytes: far more than a 5-page cache holds, so pages spill to the WAL or, with
// a rollback journal, into the database file before the transaction ends.
std::string insert_batch(const std::string& tag) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
         " INSERT INTO t(tag, body) SELECT '" + tag + "', printf('%.*c', 600, 'x') FROM n;";
}

struct CrashCase {
  const char* name;
  const char* journal_mode;
  const char* leftover;  // the file the crash must leave behind
};

// Runs in the child: commits three transactions (the second rewrites pages it had already
// spilled, so SQLite rewrites frames in place), then dies inside a fourth.
int child_work(const fs::path& path, const CrashCase& c) {
  OpenOptions options;
  options.key = kTestKey;
  auto conn = Connection::open(path, options);
  if (!conn.ok()) return 10;
  const std::string setup = std::string("PRAGMA journal_mode = ") + c.journal_mode +
                            "; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY;"
                            " PRAGMA cache_size = 5; PRAGMA wal_autocheckpoint = 0;"
                            " CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT);";
  if (!conn->exec(setup).ok()) return 11;
  if (!conn->exec("BEGIN;" + insert_batch("one") + "COMMIT;").ok()) return 12;
  if (!conn->exec("BEGIN;" + insert_batch("two") +
                  "UPDATE t SET body = printf('%.*c', 600, 'y') WHERE tag = 'two'; COMMIT;")
           .ok())
    return 13;
  if (!conn->exec("INSERT INTO t(tag, body) VALUES ('three', 'z')").ok()) return 14;
  if (!conn->exec("BEGIN;" + insert_batch("lost") + "UPDATE t SET tag = 'lost' WHERE tag = 'one';").ok()) return 15;
  end_child_now();  // mid-transaction: no COMMIT, no close
}

TEST(CipherCrash, ChildKilledMidTransactionLosesOnlyTheUncommittedOne) {
  const CrashCase cases[] = {
      {"wal", "WAL", "-wal"},
      {"rollback journal", "DELETE", "-journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "crash.db";
    ASSERT_EQ(run_in_child([&] { return child_work(path, c); }), ChildEnd::exited(0));
    ASSERT_TRUE(fs::exists(path.string() + c.leftover));
    ASSERT_GT(fs::file_size(path.string() + c.leftover), 0u);

    OpenOptions options;
    options.key = kTestKey;
    auto conn = Connection::open(path, options);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("PRAGMA temp_store = MEMORY").ok());
    EXPECT_EQ(query_text(*conn, "SELECT tag, count(*), min(substr(body, 1, 1)), max(substr(body, 1, 1)) FROM t "
                             "GROUP BY tag ORDER BY tag"),
              "one|300|x|x;three|1|z|z;two|300|y|y;");
    EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok;");
    // Once recovered and checkpointed, every page of the main file still authenticates.
    ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    EXPECT_EQ(query_text(*conn, "PRAGMA cipher_integrity_check"), "");
  }
}


// Two connections take turns writing one WAL, each starting it over with new salts, so a writer
// appends a frame right after the other's at the place where it wrote its own last frame.
// Every commit must still chain correctly: after a crash all of them are recovered.
int alternating_writers(const fs::path& path) {
  OpenOptions options;
  options.key = kTestKey;
  auto a = Connection::open(path, options);
  if (!a.ok()) return 20;
  if (!a->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY;"
               " PRAGMA wal_autocheckpoint = 0; CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT);"
               " INSERT INTO t VALUES (1, 'a', 'a0'), (2, 'b', 'b0');")
           .ok())
    return 21;
  auto b = Connection::open(path, options);
  if (!b.ok() || !b->exec("PRAGMA wal_autocheckpoint = 0; PRAGMA temp_store = MEMORY").ok()) return 22;
  // Each writer checkpoints first, so each starts the WAL over at its first frame.
  for (int round = 1; round <= 5; ++round) {
    const std::string n = std::to_string(round);
    if (!a->exec("PRAGMA wal_checkpoint(PASSIVE)").ok()) return 23;
    if (!a->exec("UPDATE t SET body = 'a" + n + "' WHERE id = 1").ok()) return 24;
    if (!b->exec("PRAGMA wal_checkpoint(PASSIVE)").ok()) return 25;
    if (!b->exec("UPDATE t SET body = 'b" + n + "' WHERE id = 2").ok()) return 26;
  }
  // The frame right after the other writer's: where this one wrote its own last frame.
  if (!a->exec("UPDATE t SET body = 'a-last' WHERE id = 1").ok()) return 27;
  end_child_now();  // no checkpoint, no close
}

TEST(CipherCrash, TwoConnectionsTakingTurnsOnOneWalKeepEveryCommit) {
  TempDir dir;
  const fs::path path = dir / "turns.db";
  ASSERT_EQ(run_in_child([&] { return alternating_writers(path); }), ChildEnd::exited(0));

  OpenOptions options;
  options.key = kTestKey;
  auto conn = Connection::open(path, options);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("PRAGMA temp_store = MEMORY").ok());
  EXPECT_EQ(query_text(*conn, "SELECT id, body FROM t ORDER BY id"), "1|a-last;2|b5;");
  EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok;");
}

}  // namespace
}  // namespace wrenpost::db
