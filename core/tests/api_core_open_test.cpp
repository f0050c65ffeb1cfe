#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "api/core.h"
#include "db/sqlite.h"
#include "secret/database_file.h"
#include "secret/secrets_file.h"
#include "store/store.h"
#include "store/schema.h"
#include "support/fake_credentials.h"
#include "support/forked_child.h"
#include "support/temp_dir.h"
#include "util/encoding.h"
#include "util/log.h"

namespace wrenpost::api {
namespace {
namespace fs = std::filesystem;
using namespace wrenpost::testing;

class CoreOpenTest : public ::testing::Test {
 protected:
  Result<std::shared_ptr<const Core>> open() {
    CoreOptions options;
    options.credentials = creds_;
    return Core::open(tmp_.path(), options);
  }
  std::vector<log::Record> api_records(const log::CaptureSink& logs) {
    std::vector<log::Record> out;
    for (auto& r : logs.records())
      if (r.target == "wrenpost_core::api") out.push_back(r);
    return out;
  }

  testing::TempDir tmp_;
  std::shared_ptr<testing::FakeCredentials> creds_ = std::make_shared<testing::FakeCredentials>();
};

TEST_F(CoreOpenTest, FreshFolderGetsAKeyAnEncryptedDatabaseAndTheBlobMarker) {
  log::CaptureSink logs;
  auto core = open();
  ASSERT_TRUE(core.ok()) << core.error().full_text();
  const std::string key = creds_->entries.at("profile:dbkey");
  EXPECT_EQ(key.size(), 64u);
  for (const char* sub : {"blobs", "attachments", "logs", "tmp"}) EXPECT_TRUE(fs::is_directory(tmp_ / sub));
  EXPECT_EQ(*secret::classify_database_file(tmp_ / "wrenpost.db"), secret::DatabaseFile::encrypted);
  EXPECT_EQ(*(*core)->store().lock()->query_int("PRAGMA user_version"), store::kSchemaVersion);
  EXPECT_EQ(*(*core)->store().get_setting("blobs.encryption.version"), "1");
  EXPECT_TRUE(api_records(logs).empty()) << logs.text();
  EXPECT_EQ(logs.text().find(key), std::string::npos);

  // The parts work together: a blob written through the core reads back through the sync context.
  auto name = (*core)->blobs().put("body");
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*(*core)->state().blobs.read(*name), "body");
  EXPECT_FALSE((*core)->state().stop->load());
  ASSERT_TRUE((*core)->store().put_setting("probe", "kept").ok());
}

TEST_F(CoreOpenTest, SecondOpenChangesNothing) {
  { ASSERT_TRUE(open().ok()); }
  const std::string key = creds_->entries.at("profile:dbkey");
  int sets = creds_->sets;
  log::CaptureSink logs;
  auto again = open();
  ASSERT_TRUE(again.ok()) << again.error().full_text();
  EXPECT_EQ(creds_->entries.at("profile:dbkey"), key);
  EXPECT_EQ(creds_->sets, sets) << "no new key";
  EXPECT_TRUE(api_records(logs).empty()) << logs.text();
  EXPECT_FALSE(fs::exists(tmp_ / "wrenpost.db-plain-backup"));
}

TEST_F(CoreOpenTest, LostKeyStopsTheOpenAndLeavesTheDatabase) {
  { ASSERT_TRUE(open().ok()); }
  const std::string before = read_file(tmp_ / "wrenpost.db");
  creds_->entries.clear();
  auto lost = open();
  ASSERT_FALSE(lost.ok());
  EXPECT_TRUE(creds_->entries.empty()) << "no replacement key";
  EXPECT_EQ(read_file(tmp_ / "wrenpost.db"), before);

  creds_->entries["profile:dbkey"] = std::string(64, '0');
  auto wrong = open();
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(wrong.error().is(ErrorKind::key_mismatch)) << wrong.error().full_text();
  EXPECT_EQ(read_file(tmp_ / "wrenpost.db"), before);
}

// Every file and folder under the data folder with its content ("/" for a folder).
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    tree[name] = entry.is_directory() ? "/" : read_file(entry.path());
  }
  return tree;
}

// A data folder that shows an earlier store (its key, its blob files) beside an emptied or
// missing database is refused, and nothing in it changes: no new key, no new empty database.
TEST_F(CoreOpenTest, AnEmptiedOrMissingDatabaseBesideAnEarlierStoreIsRefused) {
  enum class Database { emptied, missing };
  enum class KeyIn { credential_store, secrets_file, nowhere };
  struct Case {
    const char* name;
    Database database;
    KeyIn key;
    bool blobs;
  };
  const Case cases[] = {
      {"emptied, key in the credential store, blobs", Database::emptied, KeyIn::credential_store, true},
      {"emptied, key in the credential store", Database::emptied, KeyIn::credential_store, false},
      {"missing, key in secrets.bin", Database::missing, KeyIn::secrets_file, false},
      {"missing, blob files alone", Database::missing, KeyIn::nowhere, true},
      {"emptied, blob files alone", Database::emptied, KeyIn::nowhere, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto creds = std::make_shared<testing::FakeCredentials>();
    CoreOptions options;
    options.credentials = creds;
    {
      auto core = Core::open(dir.path(), options);
      ASSERT_TRUE(core.ok()) << core.error().full_text();
      ASSERT_TRUE((*core)->blobs().put("a letter").ok());
    }
    const std::string key = creds->entries.at("profile:dbkey");
    if (c.database == Database::emptied) write_file(dir / "wrenpost.db", "");
    else fs::remove(dir / "wrenpost.db");
    if (c.key != KeyIn::credential_store) creds->entries.clear();
    if (c.key == KeyIn::secrets_file) ASSERT_TRUE(secret::file_set(dir.path(), "profile:dbkey", key).ok());
    if (!c.blobs) fs::remove_all(dir / "blobs");
    fs::create_directories(dir / "blobs");
    const auto before = tree_of(dir.path());
    const auto entries = creds->entries;

    auto refused = Core::open(dir.path(), options);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is(ErrorKind::damaged)) << refused.error().full_text();
    EXPECT_EQ(refused.error().display().find("файл базы данных"), 0u) << refused.error().display();
    EXPECT_EQ(tree_of(dir.path()), before);
    EXPECT_EQ(creds->entries, entries);
  }
}

// No damage: a first start cut short after writing its key to secrets.bin, before its database
// took its name, is finished by the next start with that key; a new data folder beside the key
// another folder keeps in the credential store (which serves them all) starts with that key.
TEST_F(CoreOpenTest, AKeyWithoutADatabaseThatIsNoDamageIsUsed) {
  const std::string key(64, 'a');
  for (bool cut_short : {true, false}) {
    SCOPED_TRACE(cut_short ? "first start cut short" : "new folder beside the credential store's key");
    testing::TempDir dir;
    auto creds = std::make_shared<testing::FakeCredentials>();
    if (cut_short) {
      creds->set_mode(testing::FakeCredentials::Mode::failing);
      ASSERT_TRUE(secret::file_set(dir.path(), "profile:dbkey", key).ok());
      write_file(dir / "wrenpost.db-new", "");
    } else {
      creds->entries["profile:dbkey"] = key;
    }
    CoreOptions options;
    options.credentials = creds;
    auto core = Core::open(dir.path(), options);
    ASSERT_TRUE(core.ok()) << core.error().full_text();
    EXPECT_EQ(cut_short ? *secret::file_get(dir.path(), "profile:dbkey") : creds->entries.at("profile:dbkey"), key);
    EXPECT_FALSE(fs::exists(dir / "wrenpost.db-new"));
    EXPECT_EQ(*(*core)->store().lock()->query_int("PRAGMA user_version"), store::kSchemaVersion);
    EXPECT_TRUE(store::Store::open(dir.path(), key).ok()) << "made with that key";
  }
}

// Everything the core makes in the data folder is the user's alone (0600 files, 0700 folders),
// and what an older version or a copy left open to others is narrowed.
TEST_F(CoreOpenTest, EverythingInTheDataFolderIsPrivateToTheUser) {
  const mode_t umask_before = ::umask(022);
  fs::create_directories(tmp_ / "logs");
  fs::permissions(tmp_ / "logs", fs::perms(0755));
  write_file(tmp_ / "secrets.bin", "{}");
  fs::permissions(tmp_ / "secrets.bin", fs::perms(0644));
  fs::permissions(tmp_.path(), fs::perms(0755));
  {
    auto core = open();
    ASSERT_TRUE(core.ok()) << core.error().full_text();
    ASSERT_TRUE((*core)->blobs().put("a letter").ok());
    ASSERT_TRUE((*core)->store().put_setting("probe", "1").ok());
    EXPECT_TRUE(fs::exists(tmp_ / "wrenpost.db-wal"));
    std::vector<fs::path> paths{tmp_.path()};
    for (const auto& entry : fs::recursive_directory_iterator(tmp_.path())) paths.push_back(entry.path());
    for (const fs::path& path : paths) {
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 077, 0u) << path << " is " << std::oct << (st.st_mode & 0777);
    }
  }
  ::umask(umask_before);
}

// A double start: two processes open one fresh folder at the same moment, with no working
// credential store, so each would make a key for secrets.bin. One key is made, the other process
// waits for it, and both write to the one database that key reads.
TEST(CoreOpenRace, TwoProcessesOnAFreshFolderShareOneKeyAndOneReadableDatabase) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    testing::TempDir dir;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::optional<Child> children[2];
    for (auto& child : children)
      child.emplace([&] {
        close(go[1]);
        char start = 0;
        if (read(go[0], &start, 1) != 1) return 4;
        CoreOptions options;
        options.credentials = std::make_shared<testing::FakeCredentials>(testing::FakeCredentials::Mode::failing);
        auto core = Core::open(dir.path(), options);
        if (!core.ok()) return 1;
        end_child_now((*core)->store().put_setting("opened-by-" + std::to_string(getpid()), "1").ok() ? 0 : 2);
      });
    close(go[0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    for (auto& child : children) EXPECT_EQ(child->wait(), ChildEnd::exited(0));
    CoreOptions options;
    options.credentials = std::make_shared<testing::FakeCredentials>(testing::FakeCredentials::Mode::failing);
    auto core = Core::open(dir.path(), options);
    ASSERT_TRUE(core.ok()) << core.error().full_text();
    EXPECT_EQ(*(*core)->store().lock()->query_int("SELECT count(*) FROM settings WHERE key LIKE 'opened-by-%'"), 2);
  }
}

TEST_F(CoreOpenTest, PlainBlobsAreEncryptedOnceAndOthersLeft) {
  // One plain blob under its right name, one already encrypted, one whose content does not match
  // its name, and one plain blob under an upper-case name.
  ASSERT_TRUE(open().ok());
  const std::string key = creds_->entries.at("profile:dbkey");
  auto blobs = *blob::BlobStore::create(tmp_.path(), key);
  const std::string encrypted_name = util::sha256_hex(std::string("already encrypted"));

  // A data folder from before blob encryption: start again without the marker (same key). Rows
  // name every blob file, as the letters stored then did.
  const std::string plain = "plain attachment";
  const std::string plain_name = util::sha256_hex(plain);
  const std::string foreign_name(64, 'd');
  const std::string later = "added later";
  {
    auto core = open();
    ASSERT_TRUE(core.ok());
    std::string sql = "DELETE FROM settings WHERE key = 'blobs.encryption.version';";
    for (const std::string& name : {encrypted_name, plain_name, foreign_name, util::sha256_hex(later)})
      sql += "INSERT INTO blobs(hash, size_bytes, created_at) VALUES ('" + name + "', 1, 'x');";
    ASSERT_TRUE((*core)->store().lock()->exec(sql).ok());
  }
  ASSERT_EQ(*blobs.put("already encrypted"), encrypted_name);
  const std::string encrypted_before = read_file(blobs.path_of(encrypted_name));
  write_file(blobs.path_of(plain_name), plain);
  write_file(blobs.path_of(foreign_name), "not what the name says");
  std::string upper_name = util::sha256_hex(std::string("upper"));
  for (char& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_file(tmp_ / "blobs" / upper_name, "upper");

  log::CaptureSink logs;
  auto core = open();
  ASSERT_TRUE(core.ok()) << core.error().full_text();
  const blob::BlobStore store = (*core)->blobs();
  EXPECT_EQ(*store.read(plain_name), plain);
  EXPECT_NE(read_file(store.path_of(plain_name)), plain);
  EXPECT_EQ(read_file(store.path_of(encrypted_name)), encrypted_before);
  EXPECT_EQ(read_file(store.path_of(foreign_name)), "not what the name says");
  EXPECT_EQ(read_file(tmp_ / "blobs" / upper_name), "upper");
  auto records = api_records(logs);
  std::string text;
  for (auto& r : records) text += log::format_line(r) + "\n";
  EXPECT_NE(text.find("INFO wrenpost_core::api: блобы переведены на шифрование count=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("блоб не расшифрован и не совпал с хешем, пропущен path=" + store.path_of(foreign_name).string()),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("пропущен path=" + (tmp_ / "blobs" / upper_name).string()), std::string::npos) << text;

  // The next start does not walk again, even with a new plain file.
  write_file(store.path_of(util::sha256_hex(later)), later);
  core = open();
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(read_file(store.path_of(util::sha256_hex(later))), later);
}

// A data folder from an older version: a plain database at schema version 1 (messages without
// is_bulk) holding one account, one message and its full-text row, and one plain blob.
class OldFolderTest : public CoreOpenTest {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open(tmp_ / "wrenpost.db");
    ASSERT_TRUE(conn.ok()) << conn.error().full_text();
    const std::string statements[] = {
        std::string(store::schema_batch()),
        "ALTER TABLE messages DROP COLUMN is_bulk; PRAGMA user_version = 1;",
        "PRAGMA journal_mode = WAL;",
        "INSERT INTO accounts(display_name, email, imap_host, imap_port, imap_user, smtp_host, smtp_port,"
                 " smtp_user, created_at) VALUES ('Иван', 'ivan@example.ru', 'imap.example.ru', 993, 'ivan',"
                 " 'smtp.example.ru', 587, 'ivan', '2024-01-01T00:00:00.000Z');"
                 "INSERT INTO messages(account_id, subject, date, fetched_at, raw_hash) VALUES"
                 " (1, 'Привет из Москвы', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00.000Z', '" +
                 util::sha256_hex(std::string(kRaw)) +
                 "');"
                 "INSERT INTO messages_fts(rowid, subject, body, from_name, recipients) VALUES"
                 " (1, 'Привет из Москвы', 'Встречаемся в кафе у метро', 'Иван', 'zoe@example.de');"};
    for (const std::string& sql : statements) {
      auto st = conn->exec(sql);
      ASSERT_TRUE(st.ok()) << st.error().full_text();
    }
    conn->close();
    write_file(tmp_ / "blobs" / blob_name().substr(0, 2) / blob_name().substr(2, 2) / blob_name(), kRaw);
    creds_->entries["profile:dbkey"] = std::string(64, '7');
  }
  static std::string blob_name() { return util::sha256_hex(std::string(kRaw)); }

  void expect_converted(const Core& core) {
    EXPECT_EQ(*secret::classify_database_file(tmp_ / "wrenpost.db"), secret::DatabaseFile::encrypted);
    EXPECT_EQ(*secret::classify_database_file(tmp_ / "wrenpost.db-plain-backup"), secret::DatabaseFile::plain);
    EXPECT_FALSE(fs::exists(tmp_ / "wrenpost.enc-tmp"));
    auto db = core.store().lock();
    EXPECT_EQ(*db->query_int("PRAGMA user_version"), store::kSchemaVersion);
    EXPECT_EQ(*db->query_int("SELECT count(*) FROM pragma_table_info('messages') WHERE name = 'is_bulk'"), 1);
    EXPECT_EQ(*db->query_int("SELECT count(*) FROM messages WHERE is_bulk = 0 AND subject = 'Привет из Москвы'"), 1);
    EXPECT_EQ(*db->query_int("SELECT count(*) FROM accounts WHERE email = 'ivan@example.ru'"), 1);
    EXPECT_EQ(*db->query_int("SELECT rowid FROM messages_fts WHERE messages_fts MATCH 'кафе'"), 1);
    EXPECT_EQ(*core.blobs().read(blob_name()), kRaw);
    EXPECT_NE(read_file(core.blobs().path_of(blob_name())), kRaw);
  }

  static constexpr std::string_view kRaw = "From: ivan@example.ru\r\nSubject: hi\r\n\r\nbody";
};

TEST_F(OldFolderTest, PlainDatabaseAndBlobsAreConvertedOnce) {
  log::CaptureSink logs;
  auto core = open();
  ASSERT_TRUE(core.ok()) << core.error().full_text();
  expect_converted(**core);
  std::string text;
  for (auto& r : api_records(logs)) text += log::format_line(r) + "\n";
  EXPECT_EQ(text, "INFO wrenpost_core::api: база переведена на шифрование SQLCipher, копия: " +
                      (tmp_ / "wrenpost.db-plain-backup").string() +
                      "\nINFO wrenpost_core::api: блобы переведены на шифрование count=1\n");
  core = Result<std::shared_ptr<const Core>>(Error("closed"));

  log::CaptureSink second;
  auto again = open();
  ASSERT_TRUE(again.ok()) << again.error().full_text();
  EXPECT_TRUE(api_records(second).empty()) << second.text();
  expect_converted(**again);
}

TEST_F(OldFolderTest, RowsLeftInThePlainWriteAheadLogAreKept) {
  // An older version ended without closing its connection: its last row lives only in the log.
  ASSERT_EQ(run_in_child([&] {
              auto conn = db::Connection::open(tmp_ / "wrenpost.db");
              bool ok = conn.ok() && conn->exec("PRAGMA wal_autocheckpoint = 0;"
                                                "INSERT INTO messages(account_id, subject, date, fetched_at) VALUES"
                                                " (1, 'только в журнале', '2024-01-02T00:00:00Z',"
                                                " '2024-01-02T00:00:00.000Z');")
                                         .ok();
              if (!ok) return 1;
              end_child_now();  // the connection is left open: its row stays in the log
            }),
            ChildEnd::exited(0));
  ASSERT_GT(fs::file_size(tmp_ / "wrenpost.db-wal"), 0u);

  auto core = open();
  ASSERT_TRUE(core.ok()) << core.error().full_text();
  expect_converted(**core);
  EXPECT_EQ(*(*core)->store().lock()->query_int("SELECT count(*) FROM messages WHERE subject = 'только в журнале'"), 1);
}

// The process ends at once (a crash, power loss) at each step of the conversion: the next start
// finds a whole database, plain or encrypted, and ends with every row in the encrypted one.
TEST_F(OldFolderTest, CrashAtEveryConversionStepIsFinishedByTheNextStart) {
  const std::string plain_db = read_file(tmp_ / "wrenpost.db");
  const std::string plain_blob = read_file(tmp_ / "blobs" / blob_name().substr(0, 2) / blob_name().substr(2, 2) / blob_name());
  for (ConversionStep step : {ConversionStep::exported, ConversionStep::backed_up, ConversionStep::companions_removed,
                              ConversionStep::swapped}) {
    SCOPED_TRACE(static_cast<int>(step));
    fs::remove_all(tmp_ / "wrenpost.db-plain-backup");
    for (const char* leftover : {"wrenpost.db-wal", "wrenpost.db-shm"}) fs::remove(tmp_ / leftover);
    write_file(tmp_ / "wrenpost.db", plain_db);
    write_file(tmp_ / "blobs" / blob_name().substr(0, 2) / blob_name().substr(2, 2) / blob_name(), plain_blob);
    ASSERT_EQ(run_in_child([&] {
                CoreOptions options;
                options.credentials = creds_;
                options.conversion_checkpoint = [&](ConversionStep reached) {
                  if (reached == step) end_child_now();
                };
                (void)Core::open(tmp_.path(), options);
                return 3;  // the step was never reached
              }),
              ChildEnd::exited(0));
    auto kind = *secret::classify_database_file(tmp_ / "wrenpost.db");
    EXPECT_NE(kind, secret::DatabaseFile::absent);
    EXPECT_NE(kind, secret::DatabaseFile::empty);

    auto core = open();
    ASSERT_TRUE(core.ok()) << core.error().full_text();
    expect_converted(**core);
  }
}

}  // namespace
}  // namespace wrenpost::api
