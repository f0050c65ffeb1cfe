// Store::open, the schema at version 2, the migrations, the settings table and storage_bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "store/store.h"
#include "support/forked_child.h"
#include "support/temp_dir.h"
#include "support/test_key.h"

namespace wrenpost::store {
namespace {

using wrenpost::testing::kTestKey;
using wrenpost::testing::TempDir;

// One account row, for the rows that need it.
const std::string kOneAccount =
    "INSERT INTO accounts(display_name, email, imap_host, imap_port, imap_user, smtp_host, smtp_port, smtp_user,"
    " created_at) VALUES ('A', 'a@x', 'h', 993, 'u', 'h', 587, 'u', 't');";

// Opens the store in `dir` and runs `sql` on it: the older or newer layout the next open meets.
void leave_store_as(const TempDir& dir, const std::string& sql) {
  // The open brings the file to the current schema first, so `sql` only has to undo or add what
  // the case needs. The store closes on return, and the caller's next open meets the file as it
  // was left.
  auto store = Store::open(dir.path(), kTestKey);
  // An ASSERT leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop their own test too.
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  ASSERT_TRUE(store->lock()->exec(sql).ok());
}

// A second connection to the store's file, keyed like the store keys it.
db::Connection raw_connection(const std::filesystem::path& db_path) {
  // Going through db::Connection and not Store means that no schema or migration runs on the file.
  db::OpenOptions options;
  options.key = kTestKey;
  auto conn = db::Connection::open(db_path, options);
  // ASSERT needs a function that returns void, so helpers that return a value use EXPECT.
  EXPECT_TRUE(conn.ok()) << conn.error().full_text();
  return std::move(conn).value();
}

// The filter drops SQLite's own entries, such as the sqlite_autoindex_ ones it makes for UNIQUE
// and PRIMARY KEY, leaving the names the schema itself brings in.
std::set<std::string> names_of(db::Connection& conn, const std::string& type) {
  auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(stmt.ok());
  stmt->bind_text(1, type);
  // A failed step ends the loop just as the last row does, so a read error shows as missing names
  // in the caller's comparison.
  std::set<std::string> names;
  while (stmt->step().value_or(false)) names.insert(stmt->column_text(0));
  return names;
}

std::set<std::string> columns_of(db::Connection& conn, const std::string& table) {
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1)");
  EXPECT_TRUE(stmt.ok());
  stmt->bind_text(1, table);
  std::set<std::string> names;
  while (stmt->step().value_or(false)) names.insert(stmt->column_text(0));
  return names;
}

// An error is reported here together with its statement and then answered as -1, a value no caller
// expects, so the caller's check fails as well.
std::int64_t int_of(db::Connection& conn, const std::string& sql) {
  auto value = conn.query_int(sql);
  EXPECT_TRUE(value.ok()) << sql << ": " << value.error().full_text();
  return value.value_or(-1);
}

TEST(StoreOpen, FreshFolderGetsTheWholeSchemaAtTheCurrentVersion) {
  TempDir dir;
  // The subfolder does not exist yet; the open has to create it.
  auto store = Store::open(dir / "data", kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  auto db = store->lock();

  EXPECT_EQ(int_of(*db, "PRAGMA user_version"), kSchemaVersion);
  // The five messages_fts_ names are the tables FTS5 creates to back the virtual table
  // messages_fts. They are listed like ordinary tables, so a change to the FTS options can change
  // this set.
  EXPECT_EQ(names_of(*db, "table"),
            (std::set<std::string>{"accounts", "attachments", "blobs", "chats", "contacts", "deleted_account_secrets",
                                   "drafts", "letters_in_flight", "mailboxes", "messages", "messages_fts", "messages_fts_config", "messages_fts_content",
                                   "messages_fts_data", "messages_fts_docsize", "messages_fts_idx", "outbox",
                                   "settings", "sync_log", "unfinished_jobs"}));
  // Thirteen names; the upgrade from version 0 further down expects the same number, so a new
  // index has to be entered in both places.
  EXPECT_EQ(names_of(*db, "index"),
            (std::set<std::string>{"idx_accounts_email", "idx_attachments_msg", "idx_chats_list", "idx_chats_order", "idx_drafts_chat",
                                   "idx_messages_chat", "idx_messages_chat_counts", "idx_messages_date", "idx_messages_dedup", "idx_messages_mid",
                                   "idx_messages_uid", "idx_messages_unread", "idx_outbox_state"}));
  EXPECT_EQ(columns_of(*db, "messages_fts"), (std::set<std::string>{"subject", "body", "from_name", "recipients"}));
  EXPECT_EQ(columns_of(*db, "messages").count("is_bulk"), 1u);

  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.ok());
  ASSERT_TRUE(mode->step().value_or(false));
  EXPECT_EQ(mode->column_text(0), "wal");
  EXPECT_EQ(int_of(*db, "PRAGMA foreign_keys"), 1);
  // SQLite reports 2 when temporary tables and indexes are kept in memory instead of in files.
  EXPECT_EQ(int_of(*db, "PRAGMA temp_store"), 2);
  EXPECT_EQ(int_of(*db, "PRAGMA synchronous"), 1);
}

TEST(StoreOpen, MalformedKeyTextIsRefusedWithoutNamingIt) {
  TempDir dir;
  // Beside the wrong lengths, the list has text of the right length with one quote in it, a key
  // already wrapped as an SQL blob literal, and 64 letters just outside the hexadecimal range. A
  // check of the length alone would let two of these through.
  const std::string cases[] = {
      "",
      kTestKey.substr(0, 63),
      kTestKey + "0",
      "00010203040506070809'a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
      "x'0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'",
      std::string(64, 'g'),
  };
  for (const std::string& key : cases) {
    auto store = Store::open(dir.path(), key);
    ASSERT_FALSE(store.ok()) << key;
    // Comparing the full text shows that the message is the same for each case and repeats nothing
    // of the key.
    EXPECT_EQ(store.error().full_text(), "database key must be 64 hexadecimal characters");
  }
  // The refusal comes before the database file is created.
  EXPECT_FALSE(std::filesystem::exists(dir / kDatabaseFileName));
}

TEST(StoreOpen, SettingsPutReplacesAndGetOfAbsentKeyIsNone) {
  TempDir dir;
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();

  // An absent key is a successful read with no value, distinct from a read that failed.
  auto absent = store->get_setting("grouping.version");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(store->put_setting("grouping.version", "2").ok());
  ASSERT_TRUE(store->put_setting("grouping.version", "3").ok());
  // Outside text goes through as a value, never as SQL.
  ASSERT_TRUE(store->put_setting("app.settings", "x'); DROP TABLE settings; --").ok());

  // value_or turns a failed read into an absent value, so an error also fails the comparison.
  EXPECT_EQ(store->get_setting("grouping.version").value_or(std::nullopt), std::optional<std::string>("3"));
  EXPECT_EQ(store->get_setting("app.settings").value_or(std::nullopt),
            std::optional<std::string>("x'); DROP TABLE settings; --"));
  auto db = store->lock();
  // Three puts over two keys leave two rows, which also shows that the table outlived the quoted
  // text.
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM settings"), 2);
}

TEST(StoreOpen, SettingsSurviveReopen) {
  TempDir dir;
  {
    // The block closes the first store, so the value read afterwards has to come from the file.
    auto store = Store::open(dir.path(), kTestKey);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->put_setting("blobs.encryption.version", "1").ok());
  }
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  EXPECT_EQ(store->get_setting("blobs.encryption.version").value_or(std::nullopt), std::optional<std::string>("1"));
}

TEST(StoreOpen, ClonesShareTheConnection) {
  TempDir dir;
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok());
  Store clone = *store;
  ASSERT_TRUE(clone.put_setting("k", "v").ok());
  EXPECT_EQ(store->get_setting("k").value_or(std::nullopt), std::optional<std::string>("v"));
  // Taken in two statements so that the first lock handle is gone before the second is asked for;
  // inside one comparison both would be alive at once on the shared connection.
  sqlite3* original = store->lock()->raw();
  sqlite3* cloned = clone.lock()->raw();
  EXPECT_EQ(original, cloned);
}

TEST(StoreMigrate, VersionOneGainsIsBulkWithZeroInEveryRow) {
  TempDir dir;
  // The first row had is_bulk set to 1 before its column was dropped. That value is lost, so after
  // the upgrade both rows must hold the default 0.
  ASSERT_NO_FATAL_FAILURE(leave_store_as(
      dir, kOneAccount +
      "INSERT INTO messages(account_id, date, fetched_at, is_bulk) VALUES (1, 'd1', 'f', 1);"
      "INSERT INTO messages(account_id, date, fetched_at) VALUES (1, 'd2', 'f');"
      "ALTER TABLE messages DROP COLUMN is_bulk;"
      "PRAGMA user_version = 1;"));
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  auto db = store->lock();
  EXPECT_EQ(int_of(*db, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(columns_of(*db, "messages").count("is_bulk"), 1u);
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM messages WHERE is_bulk = 0"), 2);
}

TEST(StoreMigrate, VersionOneThatHasIsBulkIsLeftAsItIs) {
  TempDir dir;
  // The file says version 1 but already has the column. Adding it again would fail as a duplicate,
  // so the migration has to look at the table and not only at the number.
  ASSERT_NO_FATAL_FAILURE(leave_store_as(
      dir, kOneAccount +
      "INSERT INTO messages(account_id, date, fetched_at, is_bulk) VALUES (1, 'd1', 'f', 1);"
      "PRAGMA user_version = 1;"));
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  auto db = store->lock();
  EXPECT_EQ(int_of(*db, "PRAGMA user_version"), kSchemaVersion);
  // Still 1: the upgrade did not reset the existing value.
  EXPECT_EQ(int_of(*db, "SELECT is_bulk FROM messages"), 1);
}

TEST(StoreMigrate, VersionZeroKeepsExistingTablesAndGainsTheMissingOnes) {
  TempDir dir;
  {
    // A file written without Store keeps user_version at SQLite's default of 0. Its contacts table
    // has a column the schema does not know, so a rebuilt table would be noticed.
    db::Connection conn = raw_connection(dir / kDatabaseFileName);
    ASSERT_TRUE(conn.exec("CREATE TABLE contacts(email TEXT PRIMARY KEY, legacy TEXT);"
                          "INSERT INTO contacts VALUES ('a@x', 'kept');")
                    .ok());
  }
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  auto db = store->lock();
  EXPECT_EQ(int_of(*db, "PRAGMA user_version"), kSchemaVersion);
  // An existing table is left with its own columns and is not brought to the current layout.
  EXPECT_EQ(columns_of(*db, "contacts"), (std::set<std::string>{"email", "legacy"}));
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM contacts WHERE legacy = 'kept'"), 1);
  EXPECT_EQ(names_of(*db, "table").count("messages_fts"), 1u);
  EXPECT_EQ(names_of(*db, "index").size(), 13u);
}

TEST(StoreMigrate, VersionTwoWithoutTheChatListIndexGainsItAndKeepsItsRows) {
  TempDir dir;
  // The version number is not touched here, so the file still claims to be current. The missing
  // index has to come back without a version step to trigger it.
  ASSERT_NO_FATAL_FAILURE(leave_store_as(
      dir, kOneAccount +
      "INSERT INTO chats(account_id, peer_key, title, created_at) VALUES (1, 'p', 'T', 't');"
      "DROP INDEX idx_chats_list;"));
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  auto db = store->lock();
  EXPECT_EQ(int_of(*db, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(names_of(*db, "index").count("idx_chats_list"), 1u);
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM chats"), 1);
}

TEST(StoreMigrate, VersionTwoGainsTheRecordsOfUnfinishedWorkAndKeepsItsRows) {
  TempDir dir;
  // Dropping the three tables and setting the number back recreates a version 2 file, while the
  // account and the chat are there to show that rows survive the upgrade.
  ASSERT_NO_FATAL_FAILURE(leave_store_as(
      dir, kOneAccount +
      "INSERT INTO chats(account_id, peer_key, title, created_at) VALUES (1, 'p', 'T', 't');"
      "DROP TABLE deleted_account_secrets; DROP TABLE unfinished_jobs; DROP TABLE letters_in_flight;"
      "PRAGMA user_version = 2;"));
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  auto db = store->lock();
  EXPECT_EQ(int_of(*db, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(columns_of(*db, "letters_in_flight"),
            (std::set<std::string>{"id", "account_id", "raw_hash", "accepted", "created_at"}));
  EXPECT_EQ(columns_of(*db, "deleted_account_secrets"), (std::set<std::string>{"account_id"}));
  EXPECT_EQ(columns_of(*db, "unfinished_jobs"), (std::set<std::string>{"job", "started_at"}));
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM accounts") + int_of(*db, "SELECT count(*) FROM chats"), 2);
}

TEST(StoreMigrate, HigherVersionRunsNoSchemaStatement) {
  TempDir dir;
  // The dropped table and index serve as markers: a single run of the schema statements would
  // bring them back. The number is derived from kSchemaVersion, so the case stays one ahead when
  // the schema moves on.
  ASSERT_NO_FATAL_FAILURE(
      leave_store_as(dir, "DROP TABLE sync_log; DROP INDEX idx_outbox_state; PRAGMA user_version = " +
                              std::to_string(kSchemaVersion + 1) + ";"));
  auto store = Store::open(dir.path(), kTestKey);
  // A file from a newer schema still opens; it is just not altered, and its version is not
  // lowered.
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  auto db = store->lock();
  EXPECT_EQ(int_of(*db, "PRAGMA user_version"), kSchemaVersion + 1);
  EXPECT_EQ(names_of(*db, "table").count("sync_log"), 0u);
  EXPECT_EQ(names_of(*db, "index").count("idx_outbox_state"), 0u);
}

TEST(StoreOpen, ForeignKeysCascadeFromAccounts) {
  TempDir dir;
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok());
  auto db = store->lock();
  // The literal 1s rely on each table being new, so that its first row gets id 1. The last
  // statement already removes the mailbox.
  ASSERT_TRUE(db->exec("INSERT INTO accounts(display_name, email, imap_host, imap_port, imap_user, smtp_host,"
                       " smtp_port, smtp_user, created_at) VALUES ('A', 'a@x', 'h', 993, 'u', 'h', 587, 'u', 't');"
                       "INSERT INTO mailboxes(account_id, name) VALUES (1, 'INBOX');"
                       "INSERT INTO chats(account_id, peer_key, title, created_at) VALUES (1, 'p', 'T', 't');"
                       "INSERT INTO messages(account_id, mailbox_id, chat_id, date, fetched_at) VALUES (1, 1, 1, 'd', 'f');"
                       "INSERT INTO attachments(message_id) VALUES (1);"
                       "DELETE FROM mailboxes;")
                  .ok());
  // Losing its mailbox only clears the reference; the message itself stays.
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM messages WHERE mailbox_id IS NULL"), 1);
  ASSERT_TRUE(db->exec("DELETE FROM accounts").ok());
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM messages"), 0);
  // The attachment names only its message, so it goes in a second step, after the account has
  // taken the message with it.
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM attachments"), 0);
  EXPECT_EQ(int_of(*db, "SELECT count(*) FROM chats"), 0);
}

TEST(StoreStorage, CountsDatabaseFilesAndBlobTree) {
  TempDir dir;
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(store->put_setting("k", "v").ok());

  // The overload with an error code does not throw, so a file that is missing counts as 0 bytes.
  auto size_of = [](const std::filesystem::path& p) {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(n);
  };
  const auto db_path = dir / kDatabaseFileName;
  // Measured after the last write: another put would grow the -wal file and the two sums would no
  // longer match.
  std::uint64_t files = size_of(db_path) + size_of(db_path.string() + "-wal") + size_of(db_path.string() + "-shm");
  EXPECT_EQ(store->storage_bytes(), files);  // no blobs folder yet

  // The files lie at different depths, so the count has to walk the tree: 100 + 7 = 107 bytes,
  // with nothing added for the folders.
  wrenpost::testing::write_file(dir / "blobs/ab/cd/one", std::string(100, 'x'));
  wrenpost::testing::write_file(dir / "blobs/two", std::string(7, 'y'));
  std::filesystem::create_directories(dir / "blobs/empty");
  EXPECT_EQ(store->storage_bytes(), files + 107);
}

TEST(StoreStorage, DatabaseAloneWhenNoCompanionsAndEmptyBlobs) {
  TempDir dir;
  {
    auto store = Store::open(dir.path(), kTestKey);
    ASSERT_TRUE(store.ok());
  }
  // The blobs folder exists but is empty, unlike the case above where it is first absent and then
  // filled.
  std::filesystem::create_directories(dir / "blobs");
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok());
  // Missing companions count as 0 bytes (the open connection keeps its own descriptors).
  const auto db_path = dir / kDatabaseFileName;
  std::filesystem::remove(db_path.string() + "-wal");
  std::filesystem::remove(db_path.string() + "-shm");
  EXPECT_EQ(store->storage_bytes(), std::filesystem::file_size(db_path));
}

// Another process holds the database (here: exclusively, for half a second) at the moment this
// one opens it: the open waits for it from its first read on, instead of failing "database is
// locked".
TEST(StoreOpen, ASecondProcessOpeningMeanwhileWaitsForTheFirst) {
  TempDir dir;
  { ASSERT_TRUE(Store::open(dir.path(), kTestKey).ok()); }
  // The child reports over this pipe once it has the lock, so the parent does not try to open too
  // early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  wrenpost::testing::Child holder([&] {
    close(ready[0]);
    // The child opens a connection of its own, since an SQLite connection must not be carried
    // across a fork. The parent's store was closed before the fork for the same reason.
    db::Connection conn = raw_connection(dir / kDatabaseFileName);
    // In exclusive locking mode SQLite keeps its locks after COMMIT, so the row is committed while
    // the file stays closed to other processes.
    bool held = conn.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN IMMEDIATE;"
                          "INSERT INTO settings(key, value) VALUES ('held', '1'); COMMIT;")
                    .ok();
    // Sent after the statements have run, with the letter telling whether they succeeded. The exit
    // codes separate the failures: 3 for the pipe, 2 for the lock.
    if (write(ready[1], held ? "y" : "n", 1) != 1) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return held ? 0 : 2;  // the lock goes with the process
  });
  // The parent has to give up its own copy of the write end; otherwise the read below would wait
  // forever if the child died without writing.
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  ASSERT_EQ(held, 'y');
  // Starts while the child still sleeps with the lock, so success here means that the open waited.
  auto store = Store::open(dir.path(), kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  EXPECT_EQ(store->get_setting("held").value_or(std::nullopt), "1");
  EXPECT_EQ(holder.wait(), wrenpost::testing::ChildEnd::exited(0));
}

// A new database takes its name only once its schema is in it, whatever an earlier try left.
TEST(StoreOpen, ANewDatabaseAppearsWholeOverWhatAnEarlierTryLeft) {
  struct Case {
    const char* name;
    bool left_behind;       // an earlier try left wrenpost.db-new and its journal
    std::string leftover;   // what that file holds
  };
  // The last case leaves 8192 bytes that are no database, so a new try cannot simply carry on with
  // the file it finds.
  const Case cases[] = {{"fresh folder", false, ""},
                        {"empty file of a start cut short", true, ""},
                        {"pages of an earlier try", true, std::string(8192, '\x5a')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.left_behind) {
      wrenpost::testing::write_file(dir / kNewDatabaseFileName, c.leftover);
      // SQLite looks for a rollback journal under this name beside the file it opens, so the
      // leftover journal matters as much as the file itself.
      wrenpost::testing::write_file(dir.path() / (std::string(kNewDatabaseFileName) + "-journal"), "torn");
    }
    auto store = Store::open(dir.path(), kTestKey);
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    EXPECT_EQ(int_of(*store->lock(), "PRAGMA user_version"), kSchemaVersion);
    // The working name is gone because the finished file has taken its final one; the journal must
    // not stay behind either.
    EXPECT_FALSE(std::filesystem::exists(dir / kNewDatabaseFileName));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / (std::string(kNewDatabaseFileName) + "-journal")));
  }
}

// The database and its companions are the user's alone, also when an older version left them
// readable to others.
TEST(StoreOpen, DatabaseFilesArePrivateToTheUser) {
  // Under this mask a file created with the usual 0666 comes out as 0644, so 0600 can only be the
  // store's doing. The mask belongs to the whole process, hence the saved value.
  const mode_t umask_before = ::umask(022);
  for (bool older_files : {false, true}) {
    SCOPED_TRACE(older_files ? "files an older version left 0644" : "fresh folder");
    TempDir dir;
    const auto db_path = dir / kDatabaseFileName;
    if (older_files) {
      { ASSERT_TRUE(Store::open(dir.path(), kTestKey).ok()); }
      ::chmod(db_path.c_str(), 0644);
    }
    auto store = Store::open(dir.path(), kTestKey);
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    // A write makes sure that the -wal and -shm files exist when their modes are read.
    ASSERT_TRUE(store->put_setting("k", "v").ok());
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((db_path.string() + suffix).c_str(), &st), 0) << suffix;
      // The mask removes the file type bits, leaving only the permissions to compare.
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "wrenpost.db" << suffix;
    }
  }
  ::umask(umask_before);
}

}  // namespace
}  // namespace wrenpost::store
