// The store's database in the codec's format: another key is refused without a change to the
// file, a new file starts with a random salt, and an independent reader decrypts what the store
// wrote.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "db/sqlite.h"
#include "store/store.h"
#include "support/query_text.h"
#include "support/temp_dir.h"
#include "support/test_key.h"
#include "util/encoding.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces because inside
// them it would name a different variable; run_checker passes it on so that the child gets this
// process's environment.
extern char** environ;

namespace wrenpost::store {
namespace {

namespace fs = std::filesystem;
using namespace wrenpost::testing;

fs::path fixture(const std::string& name) { return test_data_dir() / "sqlcipher4" / name; }

TEST(CipherStore, StoreOpenWithAnotherKeyFailsAndLeavesTheFileUnchanged) {
  TempDir dir;
  {
    // The block closes the store before the file is hashed. Closing the last connection folds the
    // write-ahead log into the main file, so the hash taken below covers the setting as well.
    auto store = Store::open(dir.path(), kTestKey);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->put_setting("k", "v").ok());
  }
  const fs::path path = dir / kDatabaseFileName;
  const std::string before = util::sha256_hex(read_file(path));
  // Sixty-four hex digits have the shape of a key, so the refusal has to come from the file's
  // contents and not from a malformed argument.
  auto store = Store::open(dir.path(), std::string(64, 'f'));
  ASSERT_FALSE(store.ok());
  // Said to be the key, in the interface's words.
  EXPECT_TRUE(store.error().is(ErrorKind::key_mismatch)) << error_kind_name(store.error().kind());
  // A position of 0 pins the phrase to the start of the message; more text may follow it. The next
  // check keeps SQLite's own wording out of the full text.
  EXPECT_EQ(store.error().display().find("ключ не подходит к базе"), 0u) << store.error().full_text();
  EXPECT_EQ(store.error().full_text().find("not a database"), std::string::npos);
  EXPECT_EQ(util::sha256_hex(read_file(path)), before);
  // This comes after the hash comparison because a successful open may write to the file.
  EXPECT_TRUE(Store::open(dir.path(), kTestKey).ok());
}

TEST(CipherStore, NewDatabaseHasARandomSaltInPlaceOfTheSqliteHeader) {
  TempDir one, two;
  // Each Store is a temporary that is gone at the end of its statement, so both files are closed
  // before they are read. Both use the same key, so a difference in their first bytes cannot come
  // from the key.
  ASSERT_TRUE(Store::open(one.path(), kTestKey).ok());
  ASSERT_TRUE(Store::open(two.path(), kTestKey).ok());
  const std::string a = read_file(one / kDatabaseFileName);
  const std::string b = read_file(two / kDatabaseFileName);
  ASSERT_GE(a.size(), 4096u);
  EXPECT_EQ(a.size() % 4096, 0u);
  // The explicit length 16 keeps the NUL that ends SQLite's header. Without it the string would
  // stop at 15 characters and could never equal a 16-byte substring, so the check would pass on a
  // plain file too.
  EXPECT_NE(a.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
  // SQLite stores the schema as SQL text, so a plain file would show these words.
  EXPECT_EQ(a.find("CREATE TABLE"), std::string::npos);
  EXPECT_EQ(a.find("messages_fts"), std::string::npos);
}

// The independent reader (python3-cryptography) decrypts what the codec wrote, verifying every
// HMAC, and stock SQLite reads the result.
int run_checker(const fs::path& db, const std::string& key, const fs::path& out) {
  std::string script = (source_dir() / "core/tests/support/sqlcipher4_decrypt.py").string();
  std::vector<std::string> args = {"python3", script, db.string(), key, out.string()};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay alive and unresized until the
  // spawn. The null entry ends the list, as exec-style calls require.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so anything but 0 means that no child was
  // started. The result -1 also stands for a failed wait or a child ended by a signal; real exit
  // codes are never negative.
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CipherFormat, IndependentReaderDecryptsWhatTheCodecWrote) {
  TempDir dir;
  {
    auto store = Store::open(dir.path(), kTestKey);
    ASSERT_TRUE(store.ok());
    auto db = store->lock();
    // At 20000 characters the value cannot fit in one 4096-byte page, so the reader must also
    // follow overflow pages.
    ASSERT_TRUE(db->exec("INSERT INTO settings VALUES ('big', printf('%.*c', 20000, 'z'))").ok());
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    for (int i = 0; i < 300; ++i) {
      auto stmt = db->prepare_cached("INSERT INTO messages_fts(rowid, subject, body) VALUES (?1, ?2, ?3)");
      ASSERT_TRUE(stmt.ok());
      stmt->bind_int(1, i + 1).bind_text(2, "тема " + std::to_string(i)).bind_text(3, "текст письма номер " + std::to_string(i));
      ASSERT_TRUE(stmt->run().ok());
    }
    ASSERT_TRUE(tx->commit().ok());
  }
  const fs::path plain = dir / "plain-copy.db";
  // The store was closed at the end of the block above, so the main file alone, the only one given
  // to the reader, holds all the rows.
  ASSERT_EQ(run_checker(dir / kDatabaseFileName, kTestKey, plain), 0);
  auto conn = db::Connection::open(plain);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok;");
  EXPECT_EQ(query_text(*conn, "PRAGMA user_version"), std::to_string(kSchemaVersion) + ";");
  EXPECT_EQ(query_text(*conn, "SELECT length(value) FROM settings WHERE key = 'big'"), "20000;");
  EXPECT_EQ(query_text(*conn, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'письма'"), "300;");

  // The reader is sound on SQLCipher's own file too, and refuses a wrong key.
  ASSERT_EQ(run_checker(fixture("raw-key.db"), kTestRawKey, dir / "fixture-copy.db"), 0);
  // Every nonzero result counts here, -1 included; the success just before shows that the script
  // does run.
  EXPECT_NE(run_checker(fixture("raw-key.db"), kTestKey, dir / "wrong.db"), 0);
}

}  // namespace
}  // namespace wrenpost::store
