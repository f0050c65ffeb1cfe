/*
 * Checks SecretStore against an in-memory fake of the credential store and a temporary folder that
 * holds secrets.bin. Secrets go to the credential store, with the file as the fallback when that
 * fails, and a database key is made only where no existing one could be lost. Each store() call
 * builds a new SecretStore over the same fake and folder, so it plays a restarted program. Tests
 * switch the fake between working and failing, and compare its counters to tell a cached answer
 * from a stored one.
 */
#include <sys/stat.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "secret/secret_store.h"
#include "secret/secrets_file.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace wrenpost::secret {
namespace {
namespace fs = std::filesystem;
using testing::FakeCredentials;
using testing::read_file;
using testing::write_file;

// The 16 bytes include the NUL at the end, which a plain const char* conversion would drop, so
// users of this constant pass the length 16 themselves.
constexpr const char* kPlainHeader = "SQLite format 3\0";

class SecretStoreTest : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path(); }
  fs::path secrets_bin() const { return tmp_ / "secrets.bin"; }
  // Shared with the stores made below, so a test can change its behaviour or entries while a store
  // is in use.
  std::shared_ptr<FakeCredentials> creds_ = std::make_shared<FakeCredentials>();
  SecretStore store() { return SecretStore(dir(), creds_); }

  testing::TempDir tmp_;
};

// Gives the permission bits alone. A failed stat is recorded as a test failure and yields 0,
// because st starts zeroed.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST_F(SecretStoreTest, WorkingStoreKeepsSecretsOutOfTheFileAndCachesThem) {
  auto s = store();
  ASSERT_TRUE(s.set(7, "imap", "pass-7").ok());
  EXPECT_EQ(creds_->entries.at("account:7:imap"), "pass-7");
  EXPECT_FALSE(fs::exists(secrets_bin()));
  // The counter is saved here, so an unchanged value after the next read proves that the
  // credential store was not asked.
  int gets = creds_->gets;
  EXPECT_EQ(s.get(7, "imap"), "pass-7");
  EXPECT_EQ(creds_->gets, gets) << "a written secret is answered from the cache";

  // A fresh store (new process) reads the credential store once, then the cache.
  auto fresh = store();
  EXPECT_EQ(fresh.get(7, "imap"), "pass-7");
  EXPECT_EQ(fresh.get(7, "imap"), "pass-7");
  // Two reads cost one lookup. The check stands before the smtp read, which may ask the credential
  // store again.
  EXPECT_EQ(creds_->gets, gets + 1);
  EXPECT_EQ(fresh.get(7, "smtp"), std::nullopt);
}

TEST_F(SecretStoreTest, FailingStoreFallsBackToAPrivateFileReadAgainOnEveryCall) {
  creds_->set_mode(FakeCredentials::Mode::failing);
  log::CaptureSink logs;
  ASSERT_TRUE(store().set(3, "smtp", "s3cr3t").ok());
  EXPECT_NE(logs.text().find("WARN wrenpost_core::secret: системное хранилище недоступно, использую файл 0600"),
            std::string::npos)
      << logs.text();
  EXPECT_EQ(logs.text().find("s3cr3t"), std::string::npos) << "the secret must not reach the log";
  EXPECT_EQ(read_file(secrets_bin()), R"({"account:3:smtp":"s3cr3t"})");
  EXPECT_EQ(mode_of(secrets_bin()), 0600u);
  // secrets.tmp is the intermediate file of a write and must not stay behind after a successful
  // one.
  EXPECT_FALSE(fs::exists(tmp_ / "secrets.tmp"));

  auto fresh = store();
  EXPECT_EQ(fresh.get(3, "smtp"), "s3cr3t");
  // Changes the file behind the back of a store that has already read it; a cached value would
  // still be s3cr3t.
  write_file(secrets_bin(), R"({"account:3:smtp":"changed"})");
  EXPECT_EQ(fresh.get(3, "smtp"), "changed") << "file values are not cached";

  // Once the credential store works again its value wins; the old file member is never read.
  creds_->set_mode(FakeCredentials::Mode::working);
  ASSERT_TRUE(fresh.set(3, "smtp", "new").ok());
  EXPECT_EQ(store().get(3, "smtp"), "new");
}

TEST_F(SecretStoreTest, UnreadableFileIsNeverOverwritten) {
  creds_->set_mode(FakeCredentials::Mode::failing);
  // The object breaks off after a comma, so it does not parse, yet it still holds a secret that a
  // rewrite would destroy.
  const std::string broken = R"({"account:1:imap":"keep-me",)";
  write_file(secrets_bin(), broken);
  auto s = store();
  EXPECT_EQ(s.get(1, "imap"), std::nullopt);
  auto st = s.set(2, "imap", "other");
  ASSERT_FALSE(st.ok());
  // The parse error is shown to people, so it must not quote the content of the file.
  EXPECT_EQ(st.error().full_text().find("keep-me"), std::string::npos) << st.error().full_text();
  // This call returns nothing to check; the unchanged file below shows that the deletion left it
  // alone.
  s.delete_account_secrets(1);
  EXPECT_EQ(read_file(secrets_bin()), broken);
  EXPECT_EQ(s.get(2, "imap"), std::nullopt) << "a value stored nowhere is not served from memory";

  // A valid file is one JSON object with string values and nothing after it. These four break that
  // in turn: an array, a number as value, no content at all, and a trailing x.
  for (const char* bad : {"[]", R"({"a":1})", "", R"({"a":"b"} x)"}) {
    write_file(secrets_bin(), bad);
    EXPECT_FALSE(read_secrets_file(dir()).ok()) << bad;
  }
}

TEST_F(SecretStoreTest, DeletingAnAccountLeavesOtherAccountsWithSimilarIds) {
  creds_->set_mode(FakeCredentials::Mode::failing);
  auto s = store();
  ASSERT_TRUE(s.set(1, "imap", "a").ok());
  ASSERT_TRUE(s.set(1, "oauth", "b").ok());
  // Ids 1 and 12 share the text "account:1", so deletion has to match up to the colon after the
  // id; a shorter prefix would take account 12 along.
  ASSERT_TRUE(s.set(12, "imap", "c").ok());
  creds_->set_mode(FakeCredentials::Mode::working);
  // Account 1 now has secrets in both places, two in the file and one in the credential store, and
  // a single deletion must clear them all.
  creds_->entries["account:1:smtp"] = "d";
  s.delete_account_secrets(1);
  EXPECT_EQ(read_file(secrets_bin()), R"({"account:12:imap":"c"})");
  EXPECT_EQ(creds_->entries.count("account:1:smtp"), 0u);
  EXPECT_EQ(s.get(1, "imap"), std::nullopt) << "the cache forgot it too";
  EXPECT_EQ(s.get(12, "imap"), "c");

  // With no file present, a deletion still leaves one behind, holding an empty object.
  fs::remove(secrets_bin());
  s.delete_account_secrets(5);
  EXPECT_EQ(read_file(secrets_bin()), "{}");
}

TEST_F(SecretStoreTest, ConcurrentFileWritersKeepEachOthersMembers) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // t * 10 + i gives 80 different keys, k0 to k79, so a smaller map at the end means that one
      // writer replaced the file without another's member. A failed ASSERT leaves just this lambda
      // and ends its thread early.
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(file_set(dir(), "k" + std::to_string(t * 10 + i), "v").ok());
    });
  for (auto& th : threads) th.join();
  auto map = read_secrets_file(dir());
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->size(), 80u);
}

TEST_F(SecretStoreTest, LeftoverTemporaryFileDoesNotWidenTheModeOfTheNewFile) {
  write_file(tmp_ / "secrets.tmp", "old");
  // Opening an existing file keeps its old mode, as the mode given at creation applies to new
  // files alone. A leftover 0644 file would therefore pass its mode on if it were simply reused.
  chmod((tmp_ / "secrets.tmp").c_str(), 0644);
  ASSERT_TRUE(file_set(dir(), "x", "y").ok());
  EXPECT_EQ(mode_of(secrets_bin()), 0600u);
}

// --- the database key ---

bool is_key(const std::string& k) { return std::regex_match(k, std::regex("[0-9a-f]{64}")); }

TEST_F(SecretStoreTest, NewKeyIsMadeOnceAndKeptInTheCredentialStore) {
  auto s = store();
  auto key = s.database_key();
  ASSERT_TRUE(key.ok()) << key.error().full_text();
  EXPECT_TRUE(is_key(*key)) << *key;
  EXPECT_EQ(creds_->entries.at("profile:dbkey"), *key);
  int gets = creds_->gets;
  EXPECT_EQ(*s.database_key(), *key);
  EXPECT_EQ(creds_->gets, gets) << "second call answered by the cache";
  EXPECT_EQ(*store().database_key(), *key) << "a new process reads the same key";
  EXPECT_FALSE(fs::exists(secrets_bin()));
}

TEST_F(SecretStoreTest, KeyGoesToTheFileWhenTheStoreCannotTakeIt) {
  // Reads still work and answer that there is no key, so a new one is made and just its storing
  // fails.
  creds_->fail_set = true;
  log::CaptureSink logs;
  auto key = store().database_key();
  ASSERT_TRUE(key.ok());
  EXPECT_NE(logs.text().find("системное хранилище недоступно, ключ БД в файле 0600"), std::string::npos);
  EXPECT_EQ(logs.text().find(*key), std::string::npos);
  EXPECT_EQ(read_file(secrets_bin()), R"({"profile:dbkey":")" + *key + R"("})");
  EXPECT_EQ(mode_of(secrets_bin()), 0600u);
  // Later the store fails to read as well: the file still answers.
  creds_->fail_get = true;
  EXPECT_EQ(*store().database_key(), *key);
}

TEST_F(SecretStoreTest, FirstStartWithoutAnyCredentialStoreKeepsItsKeyInTheFile) {
  // No session bus: every read and write of the credential store fails.
  creds_->fail_get = true;
  creds_->fail_set = true;
  auto key = store().database_key();
  ASSERT_TRUE(key.ok()) << key.error().full_text();
  EXPECT_EQ(read_file(secrets_bin()), R"({"profile:dbkey":")" + *key + R"("})");
  EXPECT_EQ(mode_of(secrets_bin()), 0600u);
  // The folder is no longer fresh here: the key is found in the file although the credential store
  // still fails.
  EXPECT_EQ(*store().database_key(), *key) << "the next start reads the same key from the file";
}

// One starting state for database_key(). store_fails_read breaks reads alone; writes to the fake
// keep working, so a new key can be looked up there in each new_key case.
struct KeyCase {
  const char* what;
  bool store_fails_read;
  std::optional<std::string> file;  // content of secrets.bin
  std::optional<std::string> db;    // content of wrenpost.db
  enum { file_key, new_key, error } expect;
};

TEST_F(SecretStoreTest, KeyIsMadeOnlyWhenItIsAbsentEverywhere) {
  const std::string file_key(64, 'a');
  // 4096 bytes without the SQLite header stand for an encrypted database, while the plain one has
  // the 16-byte header and 100 more bytes.
  const std::string encrypted(4096, '\x5a');
  const std::string plain = std::string(kPlainHeader, 16) + std::string(100, '\0');
  // The rows follow one rule. A key in the file is used, and an unreadable file is an error.
  // Otherwise a new key is made, unless a non-empty database lacks the plain header: even "abc" is
  // refused, since a new key could never open what an old one encrypted.
  const KeyCase cases[] = {
      {"fresh folder", false, std::nullopt, std::nullopt, KeyCase::new_key},
      {"empty member counts as absent", false, R"({"profile:dbkey":""})", std::nullopt, KeyCase::new_key},
      {"plain database may get a key", false, std::nullopt, plain, KeyCase::new_key},
      {"empty database file", false, std::nullopt, "", KeyCase::new_key},
      {"key in the file", false, R"({"profile:dbkey":")" + file_key + R"("})", encrypted, KeyCase::file_key},
      {"store unreadable, key in the file", true, R"({"profile:dbkey":")" + file_key + R"("})", encrypted,
       KeyCase::file_key},
      {"store unreadable, fresh folder", true, std::nullopt, std::nullopt, KeyCase::new_key},
      {"store unreadable, file without key", true, R"({"account:1:imap":"x"})", std::nullopt, KeyCase::new_key},
      {"store unreadable, plain database", true, std::nullopt, plain, KeyCase::new_key},
      {"store unreadable, encrypted database", true, std::nullopt, encrypted, KeyCase::error},
      {"store unreadable, encrypted database, file without key", true, R"({"account:1:imap":"x"})", encrypted,
       KeyCase::error},
      {"file unreadable", false, "{broken", std::nullopt, KeyCase::error},
      {"encrypted database without key", false, std::nullopt, encrypted, KeyCase::error},
      {"short damaged database without key", false, std::nullopt, "abc", KeyCase::error},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder and fake, so no key or counter carries over from the case
    // before.
    testing::TempDir folder;
    auto creds = std::make_shared<FakeCredentials>();
    creds->fail_get = c.store_fails_read;
    if (c.file) write_file(folder / "secrets.bin", *c.file);
    if (c.db) write_file(folder / "wrenpost.db", *c.db);
    auto key = SecretStore(folder.path(), creds).database_key();
    switch (c.expect) {
      case KeyCase::file_key:
        ASSERT_TRUE(key.ok()) << c.what << ": " << key.error().full_text();
        EXPECT_EQ(*key, file_key) << c.what;
        // A key found in the file is used from there and not copied to the credential store.
        EXPECT_EQ(creds->sets, 0) << c.what;
        break;
      case KeyCase::new_key:
        ASSERT_TRUE(key.ok()) << c.what << ": " << key.error().full_text();
        EXPECT_TRUE(is_key(*key)) << c.what;
        EXPECT_EQ(creds->entries["profile:dbkey"], *key) << c.what;
        break;
      case KeyCase::error:
        EXPECT_FALSE(key.ok()) << c.what;
        EXPECT_EQ(creds->sets, 0) << c.what << ": nothing may be stored";
        // A refusal must leave the disk as it was: an existing file unchanged, a missing one still
        // missing.
        if (c.file) EXPECT_EQ(read_file(folder / "secrets.bin"), *c.file) << c.what;
        else EXPECT_FALSE(fs::exists(folder / "secrets.bin")) << c.what;
        break;
    }
  }
}

TEST_F(SecretStoreTest, KeyStoredNowhereIsNotHandedOut) {
  creds_->fail_set = true;
  write_file(secrets_bin(), "{broken");
  // The file cannot be read, so the key lookup already stops there.
  EXPECT_FALSE(store().database_key().ok());
  // A file that reads but cannot be replaced: the folder is gone for the write.
  fs::remove(secrets_bin());
  // A directory under the name of the temporary file blocks the write, while the lookup before it
  // just finds no secrets.bin.
  fs::create_directory(tmp_ / "secrets.tmp");
  auto s = store();
  EXPECT_FALSE(s.database_key().ok());
  fs::remove(tmp_ / "secrets.tmp");
  creds_->fail_set = false;
  // The same object is asked again after its failure. Had it cached the key that was stored
  // nowhere, it would return that one and at() below would throw for the missing entry.
  auto key = s.database_key();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(creds_->entries.at("profile:dbkey"), *key);
}

}  // namespace
}  // namespace wrenpost::secret
