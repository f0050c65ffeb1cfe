// The encrypted export behind the plain-to-encrypted conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/export.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/test_key.h"
#include "util/encoding.h"

namespace wrenpost::store {
namespace {

namespace fs = std::filesystem;
using wrenpost::testing::kTestKey;
using wrenpost::testing::read_file;
using wrenpost::testing::TempDir;
using Rows = std::vector<std::string>;

// Returns one string per row, with "|" between columns, in the order the query yields them. A
// failed prepare or step is recorded as a test failure and ends the reading, so the rows collected
// up to then are returned.
Rows rows(db::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error().full_text());
  Rows out;
  if (!stmt.ok()) return out;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row.ok()) << sql << ": " << (row.ok() ? "" : row.error().full_text());
    // A step that succeeds with false marks the end of the rows; an error leaves the loop as well,
    // so it cannot spin.
    if (!row.ok() || !*row) break;
    std::string line;
    for (int i = 0; i < stmt->column_count(); ++i) line += (i ? "|" : "") + stmt->column_text(i);
    out.push_back(line);
  }
  return out;
}

// Passes the key in the options, where open_plain passes none.
db::Connection open_keyed(const fs::path& path) {
  db::OpenOptions options;
  options.key = kTestKey;
  auto conn = db::Connection::open(path, options);
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

db::Connection open_plain(const fs::path& path) {
  auto conn = db::Connection::open(path);
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

TEST(StoreExport, PlainFixtureKeepsRowsSearchSequenceAndUserVersion) {
  TempDir dir;
  const fs::path plain = dir / "wrenpost.db";
  // Works on a copy, so neither the export nor SQLite's side files can touch the shared fixture.
  fs::copy_file(wrenpost::testing::test_data_dir() / "sqlcipher4/plain.db", plain);
  const std::string plain_before = util::sha256_hex(read_file(plain));

  ASSERT_TRUE(export_encrypted(plain, dir / "wrenpost.enc-tmp", kTestKey).ok());
  // The source must come out byte for byte the same, although the export has to open it.
  EXPECT_EQ(util::sha256_hex(read_file(plain)), plain_before);
  const std::string copy = read_file(dir / "wrenpost.enc-tmp");
  EXPECT_NE(copy.substr(0, 16), std::string("SQLite format 3\0", 16));

  db::Connection conn = open_keyed(dir / "wrenpost.enc-tmp");
  // The version lives in the database header and not in a table, so copying tables and rows would
  // not bring it along.
  EXPECT_EQ(rows(conn, "PRAGMA user_version"), Rows{"2"});
  // The list is exact: the search table with its five helper tables, and sqlite_sequence, which
  // SQLite creates for AUTOINCREMENT. A lost, doubled or leftover table would change it.
  EXPECT_EQ(rows(conn, "SELECT name FROM sqlite_master ORDER BY name"),
            (Rows{"messages_fts", "messages_fts_config", "messages_fts_content", "messages_fts_data",
                  "messages_fts_docsize", "messages_fts_idx", "people", "sqlite_sequence"}));
  EXPECT_EQ(rows(conn, "SELECT id, name, email FROM people ORDER BY id"),
            (Rows{"1|Иван Петров|ivan@example.ru", "2|Zoë Müller|zoe@example.de", "3|Ёлка Ёжикова|yolka@example.ru"}));
  // The text holds "café", so a match on "cafe" shows that the copied index still ignores accents.
  EXPECT_EQ(rows(conn, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH 'cafe'"), Rows{"11"});
  // The snippet comes from the second column and is limited to four words: Résumé, attached,
  // naïve, café. The ellipsis marks the text cut off after them.
  EXPECT_EQ(rows(conn, "SELECT rowid, snippet(messages_fts, 1, '[', ']', '…', 4) FROM messages_fts "
                       "WHERE messages_fts MATCH 'resume'"),
            Rows{"11|[Résumé] attached; naïve café…"});
  // With the sequence at 3, the next person gets id 4, as in the source.
  EXPECT_EQ(rows(conn, "SELECT seq FROM sqlite_sequence WHERE name = 'people'"), Rows{"3"});
  EXPECT_EQ(rows(conn, "PRAGMA integrity_check"), Rows{"ok"});
  EXPECT_EQ(rows(conn, "PRAGMA cipher_integrity_check"), Rows{});
}

TEST(StoreExport, ConvertedVersionOneDatabaseStillGainsIsBulk) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  {
    // A plain database at version 1: the store's tables, messages without is_bulk.
    db::Connection conn = open_plain(dir / "old.db");
    // Builds the current tables first; the statements below then step back to version 1 by
    // dropping the column and lowering user_version. Two messages get ids 1 and 2, and deleting
    // the second leaves the sequence at 2 with 1 as the highest id present.
    ASSERT_TRUE(migrate_connection(conn).ok());
    ASSERT_TRUE(conn.exec("ALTER TABLE messages DROP COLUMN is_bulk; PRAGMA user_version = 1;"
                          "INSERT INTO accounts(display_name, email, imap_host, imap_port, imap_user, smtp_host,"
                          " smtp_port, smtp_user, created_at) VALUES ('A', 'a@x', 'h', 993, 'u', 'h', 587, 'u', 't');"
                          "INSERT INTO messages(account_id, date, fetched_at) VALUES (1, 'd', 'f');"
                          "INSERT INTO messages(account_id, date, fetched_at) VALUES (1, 'd', 'f');"
                          "DELETE FROM messages WHERE id = 2;")
                    .ok());
  }
  // Exports straight to the name that Store::open looks for in its folder, so the next step
  // upgrades the converted file itself.
  ASSERT_TRUE(export_encrypted(dir / "old.db", data / kDatabaseFileName, kTestKey).ok());

  auto store = Store::open(data, kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  auto db = store->lock();
  EXPECT_EQ(rows(*db, "PRAGMA user_version"), Rows{std::to_string(kSchemaVersion)});
  // A count of exactly 1 shows that opening the store added the missing column.
  EXPECT_EQ(rows(*db, "SELECT count(*) FROM pragma_table_info('messages') WHERE name = 'is_bulk'"), Rows{"1"});
  // AUTOINCREMENT goes on after the highest id ever used, not after the highest one left.
  ASSERT_TRUE(db->exec("INSERT INTO messages(account_id, date, fetched_at) VALUES (1, 'd', 'f')").ok());
  // The new message gets 3, not 2, so the sequence survived both the export and the upgrade. The
  // old row reads 0 in the added column.
  EXPECT_EQ(rows(*db, "SELECT id, is_bulk FROM messages ORDER BY id"), (Rows{"1|0", "3|0"}));
}

TEST(StoreExport, RowsStillInThePlainWalAreCarried) {
  TempDir dir;
  const fs::path plain = dir / "wal.db";
  // The writer stays open until the end of the test: closing the last connection would fold the
  // log into the main file. Turning off automatic checkpoints keeps the rows there as well.
  db::Connection writer = open_plain(plain);
  ASSERT_TRUE(writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                          "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);")
                  .ok());
  // Confirms the precondition, since with an empty log the test would prove nothing about it.
  ASSERT_GT(fs::file_size(plain.string() + "-wal"), 0u);

  ASSERT_TRUE(export_encrypted(plain, dir / "out.db", kTestKey).ok());
  db::Connection conn = open_keyed(dir / "out.db");
  // 1 + 2 + 3 = 6, so all three rows arrived.
  EXPECT_EQ(rows(conn, "SELECT sum(x) FROM t"), Rows{"6"});
}

// The target's path goes into a "file:" URI: a folder whose name a URI would read as a query, a
// fragment or an escape still gets the copy, under its own name.
TEST(StoreExport, WritesIntoAFolderWhoseNameAUriWouldRead) {
  TempDir dir;
  const fs::path plain = dir / "p.db";
  fs::copy_file(wrenpost::testing::test_data_dir() / "sqlcipher4/plain.db", plain);
  // Put into a URI unescaped, this name would end at "?", leaving "a b", and "%41" would turn into
  // "A". The space and the Cyrillic letter must survive too.
  const fs::path folder = dir / "a b?c#d%41 ж";
  fs::create_directories(folder);

  ASSERT_TRUE(export_encrypted(plain, folder / "out.db", kTestKey).ok());
  // Opening by the ordinary path shows that the copy landed in this very folder and not under a
  // shortened or decoded name.
  db::Connection conn = open_keyed(folder / "out.db");
  EXPECT_EQ(rows(conn, "SELECT count(*) FROM people"), Rows{"3"});
  EXPECT_EQ(rows(conn, "PRAGMA cipher_integrity_check"), Rows{});
}

TEST(StoreExport, RefusesABadKeyAndAnExistingTarget) {
  TempDir dir;
  const fs::path plain = dir / "p.db";
  fs::copy_file(wrenpost::testing::test_data_dir() / "sqlcipher4/plain.db", plain);

  auto bad_key = export_encrypted(plain, dir / "out.db", "not a key");
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().full_text(), "database key must be 64 hexadecimal characters");
  // The key is refused before any output appears, so a failed call leaves no file that would block
  // the next try.
  EXPECT_FALSE(fs::exists(dir / "out.db"));

  // The existing target is not even a database: its presence alone is enough for a refusal, and
  // its content must remain as it was.
  wrenpost::testing::write_file(dir / "taken.db", "something");
  auto taken = export_encrypted(plain, dir / "taken.db", kTestKey);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().full_text(), "output file already exists");
  EXPECT_EQ(read_file(dir / "taken.db"), "something");
}

}  // namespace
}  // namespace wrenpost::store
