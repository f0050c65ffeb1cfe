// The encrypted WAL as it is written. New frames are held back and encrypted on helper threads
// before they are stored: what a connection holds back must never reach the file after its
// transaction is gone, and a forked child must still be able to write (it has none of its
// parent's helper threads). After every kind of commit the wal-index header names the checksum
// stored in the last committed frame, so another writer of the format chains on from it; and a
// transaction far larger than the page cache commits in time linear in its frames. A writer
// killed inside its transaction leaves that header as another program of the format can use it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "support/forked_child.h"
#include "support/query_text.h"
#include "support/temp_dir.h"
#include "support/test_key.h"
#include "support/wal_index_check.h"

namespace wrenpost::db {
namespace {

namespace fs = std::filesystem;
using namespace wrenpost::testing;

std::string rows(const std::string& tag, int count) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO t(tag, body) SELECT '" + tag + "', printf('%.*c', 600, 'x') FROM n;";
}

Connection open_keyed(const fs::path& path) {
  OpenOptions options;
  options.key = kTestKey;
  auto conn = Connection::open(path, options);
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(conn->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY;"
                         " PRAGMA wal_autocheckpoint = 0;")
                  .ok());
  return std::move(conn).value();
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
  ASSERT_EQ(run_in_child([&] {
              Connection w = open_keyed(path);
              Connection r = open_keyed(path);
              if (!w.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT);").ok()) return 10;
              for (int round = 1; round <= 3; ++round) {
                if (!w.exec("BEGIN;" + rows("r" + std::to_string(round), 2000) + "COMMIT;").ok()) return 11;
                if (query_text(r, "SELECT count(*) FROM t") != std::to_string(2000 * round) + ";") return 12;
              }
              end_child_now();  // no checkpoint, no close: recovery reads every frame back
            }),
            ChildEnd::exited(0));

  Connection conn = open_keyed(path);
  EXPECT_EQ(query_text(conn, "SELECT tag, count(*) FROM t GROUP BY tag ORDER BY tag"), "r1|2000;r2|2000;r3|2000;");
  EXPECT_EQ(query_text(conn, "PRAGMA integrity_check"), "ok;");
}

// A transaction larger than the page cache reads back the pages it spilled from what it keeps of
// them: those must always be what the file now holds for that frame, through pages written again
// in place, a savepoint rolled back, a transaction rolled back whole and the next one writing
// the same frames again.
TEST(WalQueue, SpilledPagesReadBackAsLastWrittenInTheirOwnTransactionOnly) {
  TempDir dir;
  const fs::path path = dir / "spill.db";
  Connection w = open_keyed(path);
  ASSERT_TRUE(w.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT); PRAGMA cache_size = 10;").ok());
  const std::string summary = "SELECT tag, count(*), sum(length(body)), sum(body LIKE 'v%'), sum(body LIKE 's%') FROM t"
                              " GROUP BY tag ORDER BY tag";

  ASSERT_TRUE(w.exec("BEGIN;" + rows("gone", 3000)).ok());
  EXPECT_EQ(query_text(w, summary), "gone|3000|1800000|0|0;");
  ASSERT_TRUE(w.exec("ROLLBACK").ok());

  ASSERT_TRUE(w.exec("BEGIN;" + rows("kept", 3000) + "UPDATE t SET body = 'v' || body WHERE id % 5 = 0;").ok());
  ASSERT_TRUE(w.exec("SAVEPOINT s; UPDATE t SET body = 's' || body WHERE id % 3 = 0;" + rows("undone", 800)).ok());
  EXPECT_EQ(query_text(w, summary), "kept|3000|1801600|400|1000;undone|800|480000|0|0;");
  ASSERT_TRUE(w.exec("ROLLBACK TO s; RELEASE s;").ok());
  const std::string committed = "kept|3000|1800600|600|0;";
  EXPECT_EQ(query_text(w, summary), committed);
  ASSERT_TRUE(w.exec("COMMIT").ok());
  EXPECT_EQ(query_text(w, summary), committed);

  ASSERT_TRUE(w.exec("BEGIN; UPDATE t SET body = 's' || body WHERE id % 2 = 0;").ok());
  EXPECT_EQ(query_text(w, "SELECT sum(body LIKE 's%'), sum(length(body)) FROM t"), "1500|1802100;");
  ASSERT_TRUE(w.exec("ROLLBACK").ok());
  EXPECT_EQ(query_text(w, summary), committed);

  Connection r = open_keyed(path);
  EXPECT_EQ(query_text(r, summary), committed);
  EXPECT_EQ(query_text(r, "PRAGMA integrity_check"), "ok;");
  ASSERT_TRUE(r.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  EXPECT_EQ(query_text(r, "PRAGMA cipher_integrity_check"), "");
}

// The parent's helper threads do not exist in a forked child; its writes must not wait for them.
TEST(WalQueue, AForkedChildWritesAfterItsParentUsedTheHelpers) {
  TempDir dir;
  const fs::path path = dir / "fork.db";
  {
    Connection parent = open_keyed(path);
    ASSERT_TRUE(parent.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT);" + rows("parent", 2000)).ok());
  }
  ASSERT_EQ(run_in_child([&] {
              Connection child = open_keyed(path);
              if (!child.exec(rows("child", 2000)).ok()) return 10;
              end_child_now();
            }),
            ChildEnd::exited(0));
  Connection conn = open_keyed(path);
  EXPECT_EQ(query_text(conn, "SELECT tag, count(*) FROM t GROUP BY tag ORDER BY tag"), "child|2000;parent|2000;");
}

struct CommitKind {
  const char* name;
  // Runs on two fresh connections of one database (a table t exists) and commits at least once.
  std::function<void(Connection& a, Connection& b)> commit;
};

void run(Connection& conn, const std::string& sql) {
  const Status done = conn.exec(sql);
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().full_text();
}

const CommitKind kCommitKinds[] = {
    {"one autocommit statement", [](Connection& a, Connection&) { run(a, rows("one", 3)); }},
    {"a transaction of several statements",
     [](Connection& a, Connection&) {
       run(a, "BEGIN;" + rows("many", 40) + "UPDATE t SET body = 'u' WHERE tag = 'base'; COMMIT;");
     }},
    {"a transaction larger than the page cache, pages rewritten in place",
     [](Connection& a, Connection&) {
       run(a, "PRAGMA cache_size = 10; BEGIN;" + rows("big", 1500) +
                  "UPDATE t SET body = 'v' || body WHERE id % 3 = 0; COMMIT;");
     }},
    {"a savepoint rolled back inside the transaction",
     [](Connection& a, Connection&) {
       run(a, "PRAGMA cache_size = 10; BEGIN;" + rows("kept", 100) + "SAVEPOINT s;" + rows("gone", 500) +
                  "ROLLBACK TO s;" + rows("after", 10) + "COMMIT;");
     }},
    {"pages written again in place, a savepoint rolled back over them, new frames in their place",
     [](Connection& a, Connection&) {
       run(a, "PRAGMA cache_size = 5; BEGIN;" + rows("kept", 100) + "SAVEPOINT s;" + rows("gone", 300) +
                  "UPDATE t SET body = 'g' || body WHERE tag IN ('kept', 'gone'); ROLLBACK TO s;" +
                  rows("after", 300) + "UPDATE t SET body = 'a' || body WHERE tag IN ('kept', 'after'); COMMIT;");
       EXPECT_EQ(query_text(a, "SELECT tag, count(*), min(substr(body, 1, 1)) FROM t WHERE tag != 'base'"
                                " GROUP BY tag ORDER BY tag"),
                 "after|300|a;kept|100|a;");
     }},
    {"after a rolled-back transaction that spilled",
     [](Connection& a, Connection&) {
       run(a, "PRAGMA cache_size = 5; BEGIN;" + rows("gone", 300));
       run(a, "ROLLBACK");
       run(a, rows("after", 5));
     }},
    {"after a checkpoint started the log over",
     [](Connection& a, Connection&) {
       run(a, rows("before", 50));
       run(a, "PRAGMA wal_checkpoint(RESTART)");
       run(a, rows("after", 5));
     }},
    {"two connections taking turns",
     [](Connection& a, Connection& b) {
       run(a, rows("a1", 20));
       run(b, rows("b1", 20));
       run(a, "BEGIN;" + rows("a2", 20) + "COMMIT;");
     }},
    {"one connection writing twice while its own statement is still open",
     [](Connection& a, Connection&) {
       auto reading = a.prepare("SELECT id FROM t");
       ASSERT_TRUE(reading.ok());
       ASSERT_TRUE(*reading->step());
       run(a, rows("first", 5));
       run(a, rows("second", 5));
     }},
    // The same, with a transaction in between that ends without writing a header: with or without
    // reading pages, committed with no change or rolled back (a rollback reloads SQLite's private
    // header from the shared one), or rolled back after spilling frames.
    {"one connection writing again after transactions of no change, its own statement open",
     [](Connection& a, Connection&) {
       auto reading = a.prepare("SELECT id FROM t");
       ASSERT_TRUE(reading.ok());
       ASSERT_TRUE(*reading->step());
       const std::string read_pages = "PRAGMA cache_size = 5; SELECT count(*), max(body) FROM t;";
       const char* ends[] = {"BEGIN IMMEDIATE; COMMIT;", "BEGIN IMMEDIATE; ROLLBACK;"};
       int round = 0;
       for (const char* end : ends) {
         for (const bool reads : {false, true}) {
           run(a, rows("w" + std::to_string(++round), 5));
           const std::string sql = end;
           run(a, sql.substr(0, 16) + (reads ? read_pages : "") + sql.substr(16));
         }
       }
       run(a, rows("w" + std::to_string(++round), 5));
       run(a, "PRAGMA cache_size = 5; BEGIN;" + rows("gone", 300));
       run(a, "ROLLBACK");
       run(a, rows("last", 5));
     }},
};

TEST(WalIndexHeader, NamesTheChecksumOfTheLastStoredFrameAfterEveryKindOfCommit) {
  for (const CommitKind& kind : kCommitKinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    const fs::path path = dir / "index.db";
    Connection a = open_keyed(path);
    Connection b = open_keyed(path);
    run(a, "CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT);" + rows("base", 30));
    EXPECT_EQ(wal_index_fault(path), "");
    kind.commit(a, b);
    EXPECT_EQ(wal_index_fault(path), "");
    EXPECT_EQ(query_text(b, "PRAGMA integrity_check"), "ok;");
    // A connection that reads the header afterwards writes on from it.
    run(b, rows("later", 3));
    EXPECT_EQ(wal_index_fault(path), "");
    EXPECT_EQ(query_text(a, "SELECT count(*) FROM t WHERE tag = 'later'"), "3;");
  }
}

// A crash leaves the log to be recovered: the connection that rebuilds the header publishes the
// stored checksum as well.
TEST(WalIndexHeader, NamesTheStoredChecksumAfterRecovery) {
  TempDir dir;
  const fs::path path = dir / "recovered.db";
  ASSERT_EQ(run_in_child([&] {
              Connection w = open_keyed(path);
              if (!w.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT);" + rows("crashed", 200)).ok())
                return 10;
              end_child_now();
            }),
            ChildEnd::exited(0));
  fs::remove(path.string() + "-shm");
  Connection conn = open_keyed(path);
  EXPECT_EQ(query_text(conn, "SELECT count(*) FROM t"), "200;");
  EXPECT_EQ(wal_index_fault(path), "");
  run(conn, rows("after", 2));
  EXPECT_EQ(wal_index_fault(path), "");
}

// A writer killed inside its write transaction, after it has written frames, leaves the shared
// header for the programs that still have the database open. It must name the checksum stored in
// the last committed frame (a writer of the format chains its next frame from it; SQLite's own
// checksum there broke the stored chain, and the next recovery dropped that commit and all after).
// A connection that kept the header alive then commits, and its commit survives recovery.
struct KilledWriter {
  const char* name;
  bool statement_open;  // the writer committed once while its own statement stayed open
};

TEST(WalIndexHeader, AWriterKilledInsideItsTransactionLeavesTheStoredChecksum) {
  for (const KilledWriter& writer : {KilledWriter{"a plain writer", false},
                                     KilledWriter{"a writer whose own statement stayed open", true}}) {
    SCOPED_TRACE(writer.name);
    TempDir dir;
    const fs::path path = dir / "killed.db";
    {
      Connection setup = open_keyed(path);
      run(setup, "CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT);" + rows("base", 30));
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::optional<Connection> keeper;
    {
      Child child([&] {
        close(ready[0]);
        Connection w = open_keyed(path);
        auto reading = w.prepare("SELECT id FROM t");
        if (!reading.ok()) return 10;
        if (writer.statement_open && !*reading->step()) return 11;
        if (!w.exec(rows("committed", 20)).ok()) return 12;
        if (!w.exec("PRAGMA cache_size = 5; BEGIN;" + rows("lost", 300)).ok()) return 13;
        if (write(ready[1], "r", 1) != 1) return 14;
        pause();  // killed here, inside the transaction, its frames spilled into the log
        return 15;
      });
      close(ready[1]);
      char got = 0;
      ASSERT_EQ(read(ready[0], &got, 1), 1);
      close(ready[0]);
      keeper.emplace(open_keyed(path));
      EXPECT_EQ(query_text(*keeper, "SELECT count(*) FROM t"), "50;");
    }  // SIGKILL
    EXPECT_EQ(wal_index_fault(path), "");
    run(*keeper, rows("after", 3));
    EXPECT_EQ(wal_index_fault(path), "");

    // Recovery from the log alone, as the next start after everything has gone.
    const fs::path copy = dir / "copy";
    fs::create_directories(copy);
    fs::copy_file(path, copy / "killed.db");
    fs::copy_file(path.string() + "-wal", copy / "killed.db-wal");
    Connection recovered = open_keyed(copy / "killed.db");
    EXPECT_EQ(query_text(recovered, "SELECT tag, count(*) FROM t GROUP BY tag ORDER BY tag"),
              "after|3;base|30;committed|20;");
    EXPECT_EQ(query_text(recovered, "PRAGMA integrity_check"), "ok;");
  }
}

// A commit that rewrote pages in place reads its frames back to redo their checksums. With a page
// cache of ten pages nearly every frame of this transaction is such a frame; the reads must not
// walk the log from its start (that took minutes at this size). The child's alarm bounds it.
TEST(WalQueue, ATransactionFarLargerThanThePageCacheCommitsInLinearTime) {
  TempDir dir;
  const fs::path path = dir / "huge.db";
  const std::chrono::seconds bound{60};
  ASSERT_EQ(run_in_child(
                [&] {
                  Connection w = open_keyed(path);
                  if (!w.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT); PRAGMA cache_size = 10;").ok())
                    return 10;
                  if (!w.exec("BEGIN;" + rows("huge", 60000) +
                              "UPDATE t SET body = 'v' || body WHERE id % 7 = 0; COMMIT;")
                           .ok())
                    return 11;
                  end_child_now();  // no checkpoint, no close: recovery reads every frame back
                },
                bound),
            ChildEnd::exited(0));
  Connection conn = open_keyed(path);
  EXPECT_EQ(query_text(conn, "SELECT count(*), sum(body LIKE 'v%') FROM t"), "60000|8571;");
  EXPECT_EQ(query_text(conn, "PRAGMA integrity_check"), "ok;");
  EXPECT_EQ(wal_index_fault(path), "");
}

}  // namespace
}  // namespace wrenpost::db
