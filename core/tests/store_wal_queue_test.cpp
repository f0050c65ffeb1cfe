// New WAL frames are held back and encrypted on helper threads before they are stored. What a
// connection holds back must never reach the file after its transaction is gone, and a forked
// child must still be able to write (it has none of its parent's helper threads).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "store/store.h"
#include "support/query_text.h"
#include "support/temp_dir.h"

namespace wrenpost::store {
namespace {

namespace fs = std::filesystem;
using wrenpost::testing::query_text;
using wrenpost::testing::TempDir;

const std::string kKey = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";

std::string rows(const std::string& tag, int count) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO t(tag, body) SELECT '" + tag + "', printf('%.*c', 600, 'x') FROM n;";
}

Connection open_keyed(const fs::path& path) {
  OpenOptions options;
  options.key = kKey;
  auto conn = Connection::open(path, options);
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(conn->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY;"
                         " PRAGMA wal_autocheckpoint = 0;")
                  .ok());
  return std::move(conn).value();
}

void expect_clean_exit(pid_t pid) {
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// A rolled-back transaction spills pages into the WAL past the last commit; another connection
// then commits frames to the same place. The first connection's spilled frames must not land
// on top of them later.
TEST(WalQueue, FramesOfARolledBackTransactionNeverOverwriteAnotherConnectionsCommit) {
  TempDir dir;
  const fs::path path = dir / "queue.db";
  Connection a = open_keyed(path);
  ASSERT_TRUE(a.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT);" + rows("base", 50)).ok());
  ASSERT_TRUE(a.exec("PRAGMA cache_size = 5").ok());
  ASSERT_TRUE(a.exec("BEGIN;" + rows("gone", 300)).ok());
  ASSERT_TRUE(a.exec("ROLLBACK").ok());

  Connection b = open_keyed(path);
  ASSERT_TRUE(b.exec("BEGIN;" + rows("b", 200) + "UPDATE t SET body = 'b-' || id WHERE tag = 'base'; COMMIT;").ok());

  EXPECT_EQ(query_text(a, "SELECT tag, count(*) FROM t GROUP BY tag ORDER BY tag"), "b|200;base|50;");
  ASSERT_TRUE(a.exec(rows("a", 10)).ok());
  EXPECT_EQ(query_text(b, "SELECT tag, count(*), min(substr(body, 1, 2)) FROM t GROUP BY tag ORDER BY tag"),
            "a|10|xx;b|200|xx;base|50|b-;");
  EXPECT_EQ(query_text(b, "PRAGMA integrity_check"), "ok;");
  ASSERT_TRUE(b.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  EXPECT_EQ(query_text(b, "PRAGMA cipher_integrity_check"), "");
}

// A large commit goes out in many held-back batches; a reader sees all of it at once, and the
// chain of frame checksums holds when the WAL is read back after a crash.
TEST(WalQueue, ALargeCommitIsWholeForAReaderAndAfterACrash) {
  TempDir dir;
  const fs::path path = dir / "large.db";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);  // a hang ends the child with SIGALRM instead of stalling the test
    Connection w = open_keyed(path);
    Connection r = open_keyed(path);
    if (!w.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT);").ok()) _exit(10);
    for (int round = 1; round <= 3; ++round) {
      if (!w.exec("BEGIN;" + rows("r" + std::to_string(round), 2000) + "COMMIT;").ok()) _exit(11);
      if (query_text(r, "SELECT count(*) FROM t") != std::to_string(2000 * round) + ";") _exit(12);
    }
    _exit(0);  // no checkpoint, no close: recovery reads every frame back
  }
  ASSERT_NO_FATAL_FAILURE(expect_clean_exit(pid));

  Connection conn = open_keyed(path);
  EXPECT_EQ(query_text(conn, "SELECT tag, count(*) FROM t GROUP BY tag ORDER BY tag"), "r1|2000;r2|2000;r3|2000;");
  EXPECT_EQ(query_text(conn, "PRAGMA integrity_check"), "ok;");
}

// The parent's helper threads do not exist in a forked child; its writes must not wait for them.
TEST(WalQueue, AForkedChildWritesAfterItsParentUsedTheHelpers) {
  TempDir dir;
  const fs::path path = dir / "fork.db";
  {
    Connection parent = open_keyed(path);
    ASSERT_TRUE(parent.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT);" + rows("parent", 2000)).ok());
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);  // a hang ends the child with SIGALRM instead of stalling the test
    Connection child = open_keyed(path);
    _exit(child.exec(rows("child", 2000)).ok() ? 0 : 10);
  }
  ASSERT_NO_FATAL_FAILURE(expect_clean_exit(pid));
  Connection conn = open_keyed(path);
  EXPECT_EQ(query_text(conn, "SELECT tag, count(*) FROM t GROUP BY tag ORDER BY tag"), "child|2000;parent|2000;");
}

}  // namespace
}  // namespace wrenpost::store
