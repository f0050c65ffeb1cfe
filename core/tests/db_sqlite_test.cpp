// The SQLite layer: statements bind every kind of value by number and by name and report a bind
// error at their next step; cached statements come back for the same text; a transaction rolls
// back unless committed.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "support/temp_dir.h"
#include "support/test_key.h"

namespace wrenpost::db {
namespace {

using wrenpost::testing::kTestKey;
using wrenpost::testing::TempDir;

Result<Connection> open_keyed(const std::filesystem::path& path) {
  OpenOptions options;
  options.key = kTestKey;
  return Connection::open(path, options);
}

std::int64_t int_of(Connection& conn, const std::string& sql) {
  auto value = conn.query_int(sql);
  EXPECT_TRUE(value.ok()) << sql << ": " << value.error().full_text();
  return value.value_or(-1);
}

TEST(SqliteConnection, StatementsBindEveryKindAndReportBindErrorsAtStep) {
  TempDir dir;
  auto db = open_keyed(dir / "t.db");
  ASSERT_TRUE(db.ok()) << db.error().full_text();
  ASSERT_TRUE(db->exec("CREATE TABLE t(i INTEGER, s TEXT, b BLOB, n TEXT)").ok());
  {
    auto insert = db->prepare_cached("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(insert.ok());
    const std::uint8_t bytes[] = {0, 1, 2, 255};
    insert->bind_int(1, -9007199254740993LL).bind_text(2, std::string("a\0b", 3)).bind_blob(3, bytes).bind_null(4);
    ASSERT_TRUE(insert->run().ok());
  }
  {
    auto bad = db->prepare_cached("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");  // handed out again from the cache
    ASSERT_TRUE(bad.ok());
    bad->bind_int(9, 1);
    auto stepped = bad->step();
    ASSERT_FALSE(stepped.ok());
    EXPECT_EQ(stepped.error().display(), "column index out of range");
  }
  auto select = db->prepare("SELECT i, s, b, n FROM t");
  ASSERT_TRUE(select.ok());
  ASSERT_TRUE(select->step().value_or(false));
  EXPECT_EQ(select->column_int(0), -9007199254740993LL);
  EXPECT_EQ(select->column_text(1), std::string("a\0b", 3));
  EXPECT_EQ(select->column_blob(2), (std::vector<std::uint8_t>{0, 1, 2, 255}));
  EXPECT_FALSE(select->column_opt_text(3).has_value());
  EXPECT_FALSE(select->step().value_or(true));

  auto empty = db->query_int("SELECT i FROM t WHERE 0");
  EXPECT_FALSE(empty.ok());
}

// A text viewed rather than owned may be an empty view with no bytes behind it: it is the empty
// text all the same, never NULL (a NOT NULL column refused such a row).
TEST(SqliteConnection, AnEmptyTextIsNeverNull) {
  TempDir dir;
  auto db = open_keyed(dir / "t.db");
  ASSERT_TRUE(db.ok()) << db.error().full_text();
  ASSERT_TRUE(db->exec("CREATE TABLE t(a TEXT NOT NULL, b TEXT NOT NULL)").ok());
  auto insert = db->prepare_cached("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(insert.ok());
  insert->bind_text(1, std::string_view()).bind_text(2, std::string());
  ASSERT_TRUE(insert->run().ok());
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM t WHERE a = '' AND b = ''"), 1);
}

TEST(SqliteConnection, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  auto db = open_keyed(dir / "t.db");
  ASSERT_TRUE(db.ok()) << db.error().full_text();
  ASSERT_TRUE(db->exec("CREATE TABLE t(k TEXT PRIMARY KEY, v TEXT)").ok());
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES ('a', '1')").ok());
  }
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM t"), 0);
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES ('a', '1')").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM t"), 1);
}

// Parameters bound by name: one name may stand in several places, and a name the statement lacks
// fails it instead of leaving a column NULL.
TEST(SqliteStatement, ParametersBoundByName) {
  TempDir dir;
  auto conn = Connection::open(dir.path() / "plain.db");
  ASSERT_TRUE(conn.ok()) << conn.error().full_text();
  ASSERT_TRUE(conn->exec("CREATE TABLE t(a INTEGER, b TEXT, c TEXT, d INTEGER)").ok());
  auto insert = conn->prepare("INSERT INTO t(a, b, c, d) VALUES (:a, :text, :text, :d)");
  ASSERT_TRUE(insert.ok());
  insert->bind_text(":text", "x").bind_opt_int(":d", std::nullopt).bind_int(":a", 7);
  ASSERT_TRUE(insert->run().ok());
  EXPECT_EQ(int_of(*conn, "SELECT COUNT(*) FROM t WHERE a = 7 AND b = 'x' AND c = 'x' AND d IS NULL"), 1);

  insert->reset();
  insert->bind_int(":a", 8).bind_text(":txt", "y");
  auto refused = insert->run();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(ErrorKind::storage));
  EXPECT_NE(refused.error().full_text().find(":txt"), std::string::npos) << refused.error().full_text();
  EXPECT_EQ(int_of(*conn, "SELECT COUNT(*) FROM t"), 1);
}

}  // namespace
}  // namespace wrenpost::db
