// The page codec against files written by SQLCipher 4.6.1, and its refusals (wrong key, tampered
// pages, temp files, unsupported cipher settings).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "db/cipher_vfs.h"
#include "db/page_codec.h"
#include "db/sqlite.h"
#include "support/forked_child.h"
#include "support/temp_dir.h"
#include "support/test_key.h"
#include "util/encoding.h"

namespace wrenpost::db {
namespace {

namespace fs = std::filesystem;
using namespace wrenpost::testing;

fs::path fixture(const std::string& name) { return test_data_dir() / "sqlcipher4" / name; }

// Copies fixtures into the temp folder (even reading a WAL database writes beside it).
fs::path copy_fixture(const TempDir& dir, const std::string& name) {
  // Without copy options this throws if the target already exists, so a name can be copied only
  // once into the same folder.
  fs::copy_file(fixture(name), dir / name);
  // Replaces whatever mode the copy received, so that SQLite can write to it even if the fixture
  // is read-only.
  fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write);
  return dir / name;
}

// A successful result does not prove that the key fits: the key is first put to use when a page is
// read. A path that does not exist yet gives a new keyed database.
Result<Connection> open_keyed(const fs::path& path, const std::string& key) {
  OpenOptions options;
  options.key = key;
  return Connection::open(path, options);
}

Connection open_plain(const fs::path& path) {
  auto conn = Connection::open(path);
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

// Every row of a query as "a|b|c" (NULL as empty).
Result<std::vector<std::string>> rows(Connection& conn, const std::string& sql) {
  // An error from prepare or step ends the function and is returned to the caller, so rows
  // gathered before a failure are dropped.
  Statement stmt = WP_TRY(conn.prepare(sql));
  std::vector<std::string> out;
  while (WP_TRY(stmt.step())) {
    std::string line;
    for (int i = 0; i < stmt.column_count(); ++i) line += (i ? "|" : "") + stmt.column_text(i);
    out.push_back(line);
  }
  return out;
}

// A failed query gives an empty list, which would equal an expected Rows{}. The check in here is
// what makes the test fail in that case, and it prints the SQL with the error.
std::vector<std::string> must_rows(Connection& conn, const std::string& sql) {
  auto result = rows(conn, sql);
  EXPECT_TRUE(result.ok()) << sql << ": " << (result.ok() ? "" : result.error().full_text());
  return result.ok() ? result.value() : std::vector<std::string>{};
}

using Rows = std::vector<std::string>;

// Gives one row with the matching rowids joined by commas, such as "11,12". With no match
// group_concat yields NULL, so the result is one empty string and not an empty list. The query is
// pasted into an SQL literal and must not contain a single quote.
std::string match(const std::string& query) {
  return "SELECT group_concat(rowid) FROM (SELECT rowid FROM messages_fts WHERE messages_fts MATCH '" + query +
         "' ORDER BY rowid)";
}

// The fixtures' documented content.
void expect_fixture_content(Connection& conn) {
  EXPECT_EQ(must_rows(conn, "SELECT count(*) FROM sqlite_master"), Rows{"8"});
  EXPECT_EQ(must_rows(conn, "PRAGMA user_version"), Rows{"2"});
  EXPECT_EQ(must_rows(conn, "SELECT id, name, email, json_extract(tags_json, '$[0]') FROM people ORDER BY id"),
            (Rows{"1|Иван Петров|ivan@example.ru|друг", "2|Zoë Müller|zoe@example.de|café",
                  "3|Ёлка Ёжикова|yolka@example.ru|"}));
  // Row 11 holds "café", so this match shows that the tokenizer drops the accent.
  EXPECT_EQ(must_rows(conn, match("cafe")), Rows{"11"});
  EXPECT_EQ(must_rows(conn, match("кафе")), Rows{"10"});
  EXPECT_EQ(must_rows(conn, match("ПРИВЕТ")), Rows{"10"});
  EXPECT_EQ(must_rows(conn, match("ёлка")), Rows{"12"});
  // Folding does not turn ё into е: "ёлка" finds row 12 while "елка" finds nothing. The count is
  // used here because it gives a plain 0 for no match.
  EXPECT_EQ(must_rows(conn, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'елка'"), Rows{"0"});
  EXPECT_EQ(must_rows(conn, match("recipients:ivan")), Rows{"11,12"});
  // Column 1 is the second one, as snippet counts from zero. The limit of 4 tokens ends the
  // excerpt after "café", and the ellipsis marks the text cut off behind it.
  EXPECT_EQ(must_rows(conn, "SELECT rowid, snippet(messages_fts, 1, '[', ']', '…', 4) FROM messages_fts "
                            "WHERE messages_fts MATCH 'resume'"),
            Rows{"11|[Résumé] attached; naïve café…"});
}

struct FixtureCase {
  const char* file;
  std::string key;
};

TEST(CipherFixtures, EveryKeyFormReadsTheDocumentedContent) {
  const FixtureCase cases[] = {
      {"raw-key.db", kTestRawKey},
      {"passphrase.db", kTestKey},
      {"pagesize-lookalike.db", kTestKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    auto conn = open_keyed(copy_fixture(dir, c.file), c.key);
    ASSERT_TRUE(conn.ok()) << conn.error().full_text();
    expect_fixture_content(*conn);
    EXPECT_EQ(must_rows(*conn, "PRAGMA journal_mode"), Rows{"wal"});
    EXPECT_EQ(must_rows(*conn, "PRAGMA cipher_integrity_check"), Rows{});
    auto failures = cipher::integrity_check(conn->raw(), "main");
    ASSERT_TRUE(failures.ok());
    EXPECT_TRUE(failures->empty());
  }
}

TEST(CipherFixtures, SaltIsTheFilesFirstSixteenBytes) {
  TempDir dir;
  auto conn = open_keyed(copy_fixture(dir, "raw-key.db"), kTestRawKey);
  ASSERT_TRUE(conn.ok());
  // The salt is printed in hex, so 16 bytes become 32 digits.
  EXPECT_EQ(must_rows(*conn, "PRAGMA cipher_salt"), Rows{"251ffa42ef8e30acfec50f742421940a"});
}

TEST(CipherFixtures, PlainFixtureReadsWithoutTheCodec) {
  TempDir dir;
  Connection conn = open_plain(copy_fixture(dir, "plain.db"));
  expect_fixture_content(conn);
}

TEST(CipherFixtures, WalLeftBehindByACrashIsApplied) {
  TempDir dir;
  // The log has to lie beside the database, under its name plus "-wal", before the open, because
  // that is where SQLite looks for frames to recover.
  copy_fixture(dir, "wal-leftover.db-wal");
  auto conn = open_keyed(copy_fixture(dir, "wal-leftover.db"), kTestKey);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(must_rows(*conn, "SELECT id, name, email FROM people ORDER BY id"),
            (Rows{"1|Иван Петров|ivan@example.ru", "2|Zoë Müller|zoe@example.com", "3|Ёлка Ёжикова|yolka@example.ru",
                  "4|Пётр Ильич|petr@example.ru"}));
  EXPECT_EQ(must_rows(*conn, match("щука")), Rows{"13"});
  EXPECT_EQ(must_rows(*conn, match("ещё")), Rows{"12,13"});
  EXPECT_EQ(must_rows(*conn, "PRAGMA integrity_check"), Rows{"ok"});
  // The checkpoint at close moves the frames into the main file, re-encrypted.
  conn->close();
  // Row 4 must now be found through a fresh connection, and the integrity check covers the pages
  // which the checkpoint wrote.
  auto again = open_keyed(dir / "wal-leftover.db", kTestKey);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(must_rows(*again, "SELECT count(*) FROM people"), Rows{"4"});
  EXPECT_EQ(must_rows(*again, "PRAGMA cipher_integrity_check"), Rows{});
}

TEST(CipherFixtures, WrongKeyOrWrongFormIsNotADatabaseAndLeavesTheFileUnchanged) {
  const FixtureCase cases[] = {
      {"passphrase.db", kTestRawKey},                // right text, raw form
      {"raw-key.db", kTestKey},                      // right text, passphrase form
      {"passphrase.db", std::string(63, '0') + "1"},  // another key
      {"plain.db", kTestKey},                        // not encrypted at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.key);
    TempDir dir;
    fs::path path = copy_fixture(dir, c.file);
    // The hash is taken before the open and compared after the inner scope has destroyed the
    // connection, so a write made while closing would be noticed too.
    const std::string before = util::sha256_hex(read_file(path));
    {
      auto conn = open_keyed(path, c.key);
      ASSERT_TRUE(conn.ok());  // keying is lazy
      // This is the first read of page 1, so it is here and not at the open that a wrong key
      // shows.
      auto count = conn->query_int("SELECT count(*) FROM sqlite_master");
      ASSERT_FALSE(count.ok());
      EXPECT_EQ(count.error().full_text(), "file is not a database");
      // A write must fail as well, or it could replace the content of a file that the key does not
      // fit.
      EXPECT_FALSE(conn->exec("CREATE TABLE t(x)").ok());
    }
    EXPECT_EQ(util::sha256_hex(read_file(path)), before);
  }
}

// The IV sits in the page's reserved tail, before its HMAC.
std::string iv_of_page(cipher::PageCodec& codec, std::uint32_t pgno) {
  // The plaintext is the same on each call, so two results can differ only through the IV drawn
  // for the page.
  std::vector<std::uint8_t> plain(cipher::kPageSize, 0x5a), out(cipher::kPageSize);
  EXPECT_TRUE(codec.encrypt(pgno, plain.data(), out.data()));
  const std::size_t at = cipher::kPageSize - cipher::kReserve;
  return std::string(out.begin() + at, out.begin() + at + cipher::kIvSize);
}

TEST(CipherFormat, EveryWrittenPageGetsAnIvOfItsOwnAlsoAfterAFork) {
  auto codec = cipher::PageCodec::derive(cipher::KeySpec::parse(kTestRawKey), cipher::Salt{});
  ASSERT_TRUE(codec.ok());
  std::set<std::string> seen;
  // insert reports false in second for a value already in the set, so a single repeat among the
  // 1000 IVs fails the test and names the round.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(iv_of_page(**codec, 2)).second) << "page " << i;

  // A child process must not reuse IVs its parent drew ahead of time.
  int fds[2];
  // The pipe must exist before the fork so that the child inherits its write end. An IV drawn in
  // the child's memory could not reach the parent otherwise.
  ASSERT_EQ(pipe(fds), 0);
  const ChildEnd end = run_in_child([&] {
    std::string iv = iv_of_page(**codec, 2);
    return write(fds[1], iv.data(), iv.size()) == static_cast<ssize_t>(iv.size()) ? 0 : 1;
  });
  // The parent gives up its own write end before reading. If the child died without writing, read
  // would otherwise wait forever instead of reporting the end of the data.
  close(fds[1]);
  std::string from_child(cipher::kIvSize, '\0');
  EXPECT_EQ(read(fds[0], from_child.data(), from_child.size()), static_cast<ssize_t>(from_child.size()));
  close(fds[0]);
  EXPECT_EQ(end, ChildEnd::exited(0));
  // This is the parent's first draw after the fork. If both processes went on from the same
  // prepared random bytes, the two IVs would be equal.
  EXPECT_NE(from_child, iv_of_page(**codec, 2));
  EXPECT_FALSE(seen.count(from_child));
}

TEST(CipherFormat, TamperedPageIsCorruptAndNamedByTheIntegrityCheck) {
  TempDir dir;
  fs::path path = copy_fixture(dir, "passphrase.db");
  std::string bytes = read_file(path);
  // Pages are numbered from 1, so page 4 starts at 3 * 4096 = 12288 and this flips the lowest bit
  // of byte 12388. Page 1 stays intact, which lets the key be accepted.
  bytes[3 * 4096 + 100] ^= 0x01;  // page 4
  write_file(path, bytes);
  auto conn = open_keyed(path, kTestKey);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(must_rows(*conn, "PRAGMA cipher_integrity_check"), Rows{"HMAC verification failed for page 4"});
  auto failures = cipher::integrity_check(conn->raw(), "main");
  ASSERT_TRUE(failures.ok());
  EXPECT_EQ(*failures, std::vector<std::string>{"HMAC verification failed for page 4"});
  auto all = rows(*conn, "SELECT * FROM messages_fts_content UNION ALL SELECT * FROM people, messages_fts_data");
  auto check = rows(*conn, "PRAGMA integrity_check");
  EXPECT_TRUE(!all.ok() || !check.ok());
  // integrity_check can also report damage as ordinary result rows, so the error text is compared
  // only when the statement itself failed.
  if (!check.ok()) {
    EXPECT_EQ(check.error().display(), "database disk image is malformed");
  }
}

TEST(CipherRefusals, CipherSettingsAndRekeyAreAnsweredWithAnError) {
  TempDir dir;
  auto conn = open_keyed(dir / "x.db", kTestKey);
  ASSERT_TRUE(conn.ok());
  for (const char* sql : {"PRAGMA rekey = 'abc'", "PRAGMA cipher_page_size = 1024", "PRAGMA kdf_iter = 1000",
                          "PRAGMA cipher_compatibility = 3", "PRAGMA cipher_memory_security = OFF",
                          "PRAGMA cipher_plaintext_header_size = 32", "PRAGMA cipher_salt = 'x'"}) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(conn->exec(sql).ok());
  }
  // ON is the one value accepted for this setting here, while OFF is refused above.
  EXPECT_TRUE(conn->exec("PRAGMA cipher_memory_security = ON").ok());
  EXPECT_TRUE(cipher::memory_security_on());
  EXPECT_EQ(must_rows(*conn, "PRAGMA cipher_memory_security"), Rows{"1"});
  // The requested size is answered with 0, so memory mapping stays off. Mapped pages would reach
  // SQLite without passing through the VFS read calls.
  EXPECT_EQ(must_rows(*conn, "PRAGMA mmap_size = 268435456"), Rows{"0"});
}

TEST(CipherRefusals, TempFilesAreRefusedWhileAKeyedDatabaseIsOpen) {
  TempDir dir;
  auto conn = open_keyed(dir / "x.db", kTestKey);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("CREATE TABLE t(x)").ok());
  // Enough rows that the temp database's tiny cache has to spill to its file.
  const std::string fill =
      "CREATE TEMP TABLE scratch(y); PRAGMA temp.cache_size = 2;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
      " INSERT INTO scratch SELECT printf('%.*c', 1000, 'x') FROM n;";
  ASSERT_TRUE(conn->exec("PRAGMA temp_store = FILE").ok());
  // 500 rows of 1000 characters are about 500000 bytes against a cache of 2 pages, so the insert
  // cannot finish without opening the temp file.
  auto refused = conn->exec(fill);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "unable to open database file");
  // The table may have been created before the insert failed, and then its CREATE would fail on
  // the second run. IF EXISTS covers the case where it is not there.
  ASSERT_TRUE(conn->exec("DROP TABLE IF EXISTS temp.scratch; PRAGMA temp_store = MEMORY").ok());
  // The same statements succeed in memory, which shows that the refusal concerns the file and not
  // temp tables as such.
  EXPECT_TRUE(conn->exec(fill).ok());
}

TEST(CipherJournal, RollbackJournalModeWritesAndRollsBack) {
  TempDir dir;
  const fs::path path = dir / "j.db";
  {
    auto conn = open_keyed(path, kTestKey);
    ASSERT_TRUE(conn.ok());
    // Five cached pages hold far less than the 400 rows of 500 characters, so changed pages reach
    // the file before the transaction ends. temp_store is MEMORY because temp files are refused
    // while a keyed database is open.
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 5; PRAGMA temp_store = MEMORY;"
                           "CREATE TABLE t(x TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                           " INSERT INTO t SELECT printf('%.*c', 500, 'a') FROM n;")
                    .ok());
    // A transaction big enough to spill pages into the file, then rolled back from the journal.
    ASSERT_TRUE(conn->exec("BEGIN; UPDATE t SET x = printf('%.*c', 500, 'b');"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                           " INSERT INTO t SELECT printf('%.*c', 500, 'c') FROM n; ROLLBACK;")
                    .ok());
    // Equal minimum and maximum show that no mix of old and new rows is left, but not which letter
    // they hold; the check after reopening settles that.
    EXPECT_EQ(must_rows(*conn, "SELECT count(*), min(x) = max(x) FROM t"), Rows{"400|1"});
  }
  // A new connection starts with an empty page cache, so the values below come from the file and
  // not from pages kept in memory.
  auto conn = open_keyed(path, kTestKey);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(must_rows(*conn, "SELECT count(*), substr(min(x), 1, 1) FROM t"), Rows{"400|a"});
  EXPECT_EQ(must_rows(*conn, "PRAGMA integrity_check"), Rows{"ok"});
  // integrity_check looks at the database structure, while this one verifies the HMAC of the
  // stored pages, including those restored from the journal.
  EXPECT_EQ(must_rows(*conn, "PRAGMA cipher_integrity_check"), Rows{});
}

}  // namespace
}  // namespace wrenpost::db
