/*
 * Runs the conversion of a plain database file into an encrypted one on small text files, with a
 * fake exporter in place of real encryption. The fixture lays out a database, its companion files
 * and a stored key; convert() runs the conversion on them and expect_converted() checks the whole
 * end state. Around the plain success are the cases that must leave the database as it was:
 * content that is no plain database, a failed export, an unreadable key. The crash test forks a
 * child that dies at a chosen step, then reads what it left and converts again in the parent.
 */
#include <gtest/gtest.h>

#include "api/database_conversion.h"
#include "secret/database_file.h"
#include "support/fake_credentials.h"
#include "support/forked_child.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace wrenpost::api {
namespace {
namespace fs = std::filesystem;
using namespace wrenpost::testing;

// The explicit length keeps the NUL in the string: the text has 15 characters and the NUL is the
// 16th byte of SQLite's header. Built without it, the string would stop at 15 bytes and no longer
// carry the full header.
const std::string kPlain = std::string("SQLite format 3\0", 16) + "rows of the old database";
const std::string kKey(64, 'b');

// Stands in for the store's export: an "encrypted" copy is the key's first byte and the plain
// bytes reversed, so that the outcome can be checked exactly.
std::string sealed(const std::string& plain) { return "E" + std::string(plain.rbegin(), plain.rend()); }

Status fake_export(const fs::path& plain, const fs::path& target, std::string_view key) {
  // Every successful conversion through this exporter thus also proves that the key in the
  // credential store reached it unchanged.
  if (key != kKey) return Error("wrong key handed over");
  write_file(target, sealed(read_file(plain)));
  return {};
}

class ConversionTest : public ::testing::Test {
 protected:
  ConversionTest() : files_(tmp_.path()) {
    creds_->entries["profile:dbkey"] = kKey;
    // All three files exist at the start, so the later checks that the companions are gone have
    // something to detect.
    write_file(files_.database, kPlain);
    write_file(files_.wal, "");
    write_file(files_.shm, "shared memory");
  }
  Status convert(const DatabaseExporter& exporter = fake_export, const ConversionCheckpoint& at = {}) {
    return convert_plain_database(tmp_.path(), secret::SecretStore(tmp_.path(), creds_), exporter, at);
  }
  void expect_converted() {
    EXPECT_EQ(read_file(files_.database), sealed(kPlain));
    EXPECT_EQ(read_file(files_.backup), kPlain);
    for (const auto& gone : {files_.encrypted_temp, files_.backup_temp, files_.wal, files_.shm})
      EXPECT_FALSE(fs::exists(gone)) << gone;
  }

  // Declared before files_, whose paths are computed from it in the constructor's initialiser
  // list.
  testing::TempDir tmp_;
  ConversionFiles files_;
  std::shared_ptr<testing::FakeCredentials> creds_ = std::make_shared<testing::FakeCredentials>();
};

TEST_F(ConversionTest, PlainDatabaseBecomesEncryptedAndTheOldFileIsKept) {
  log::CaptureSink logs;
  ASSERT_TRUE(convert().ok());
  expect_converted();
  EXPECT_EQ(logs.text(), "INFO wrenpost_core::api: база переведена на шифрование SQLCipher, копия: " +
                             files_.backup.string() + "\n");
  // Nothing more to do on the next start.
  ASSERT_TRUE(convert([](auto&, auto&, auto) -> Status { return Error("must not run"); }).ok());
  // The second exporter returns an error if called, so success means the encrypted file was
  // recognised; the backup must still hold the plain bytes, not a copy of the encrypted ones.
  expect_converted();
}

TEST_F(ConversionTest, OnlyAPlainFileIsConverted) {
  // Three ways to miss the header: 13 bytes that only begin like it, an empty file, and a file
  // long enough but with other content.
  for (const std::string& content : {std::string("SQLite format"), std::string(), std::string(4096, 'x')}) {
    write_file(files_.database, content);
    ASSERT_TRUE(convert([](auto&, auto&, auto) -> Status { return Error("must not run"); }).ok());
    EXPECT_EQ(read_file(files_.database), content);
  }
  fs::remove(files_.database);
  // With no database at all the conversion succeeds and must not create one.
  EXPECT_TRUE(convert().ok());
  EXPECT_FALSE(fs::exists(files_.database));
}

TEST_F(ConversionTest, FailedExportLeavesThePlainDatabase) {
  auto st = convert([](const fs::path&, const fs::path& target, std::string_view) -> Status {
    // Writes part of the copy before failing, so the second convert() below meets a leftover
    // target.
    write_file(target, "half");
    return Error("диск заполнен");
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "диск заполнен");
  EXPECT_EQ(read_file(files_.database), kPlain);
  EXPECT_FALSE(fs::exists(files_.backup));
  ASSERT_TRUE(convert().ok()) << "the next start redoes it, the leftover copy removed first";
  expect_converted();
}

TEST_F(ConversionTest, UnreadableKeyStopsBeforeAnythingChanges) {
  creds_->entries.clear();
  creds_->fail_get = true;
  EXPECT_FALSE(convert().ok());
  EXPECT_EQ(read_file(files_.database), kPlain);
  // The default exporter would have written this file, so its absence shows that the key is read
  // before the export starts.
  EXPECT_FALSE(fs::exists(files_.encrypted_temp));
}

// A crash (the process ends at once) at every step leaves the old plain database or the new
// encrypted one in place, never neither; the next start finishes the work.
TEST_F(ConversionTest, CrashAtEveryStepLeavesOneWholeDatabase) {
  struct Crash {
    const char* where;
    // Empty for the crash inside the exporter: an empty optional equals no step, so the checkpoint
    // then never ends the child.
    std::optional<ConversionStep> after;
    bool during_export;
  } crashes[] = {
      {"while exporting", std::nullopt, true},
      {"after the export", ConversionStep::exported, false},
      {"after keeping the plain copy", ConversionStep::backed_up, false},
      {"after removing the log files", ConversionStep::companions_removed, false},
      {"after the swap", ConversionStep::swapped, false},
  };
  for (const auto& crash : crashes) {
    // Each case needs its own folder, since the round before leaves a converted database and its
    // backup behind.
    testing::TempDir dir;
    ConversionFiles files(dir.path());
    write_file(files.database, kPlain);
    write_file(files.wal, "");
    ASSERT_EQ(run_in_child([&] {
                auto exporter = [&](const fs::path& plain, const fs::path& target, std::string_view key) -> Status {
                  if (crash.during_export) {
                    // A torn copy: the first five bytes of the sealed text are "Eesab", the mark
                    // and the last four plain bytes reversed.
                    write_file(target, sealed(read_file(plain)).substr(0, 5));
                    end_child_now();
                  }
                  return fake_export(plain, target, key);
                };
                auto at = [&](ConversionStep step) {
                  if (crash.after == step) end_child_now();
                };
                (void)convert_plain_database(dir.path(), secret::SecretStore(dir.path(), creds_), exporter, at);
                return 3;  // the crash point was never reached
              }),
              ChildEnd::exited(0))
        << crash.where;

    std::string db = read_file(files.database);
    // Either content is accepted here, because the step reached decides which one is in place; a
    // missing or mixed file equals neither.
    EXPECT_TRUE(db == kPlain || db == sealed(kPlain)) << crash.where << ": " << db;

    // Runs in the parent with no checkpoint, as the next start would. After the swap case it finds
    // an encrypted database, and the result must still be the same as for the others.
    ASSERT_TRUE(convert_plain_database(dir.path(), secret::SecretStore(dir.path(), creds_), fake_export).ok())
        << crash.where;
    EXPECT_EQ(read_file(files.database), sealed(kPlain)) << crash.where;
    EXPECT_EQ(read_file(files.backup), kPlain) << crash.where;
    EXPECT_FALSE(fs::exists(files.encrypted_temp)) << crash.where;
    EXPECT_FALSE(fs::exists(files.backup_temp)) << crash.where;
  }
}

}  // namespace
}  // namespace wrenpost::api
