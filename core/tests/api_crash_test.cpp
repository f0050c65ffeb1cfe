// The facade's operations that take several steps, killed midway in a child process, and the next
// open that finishes them: deleting an account (its secrets), wiping all data, a letter being
// sent, and the sweep of files that no row names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "api/core.h"
#include "api/network.h"
#include "secret/secrets_file.h"
#include "support/fake_credentials.h"
#include "support/forked_child.h"
#include "support/kill_point.h"
#include "support/temp_dir.h"

namespace wrenpost::api {
namespace {

namespace fs = std::filesystem;
using namespace wrenpost::testing;

constexpr std::string_view kOwn = "me@example.test";

// Secrets kept in secrets.bin (the credential store refuses everything), so the parent sees what
// the child left. Removing an entry ends the child: the first step after the rows of an account
// have gone.
class KillOnRemove : public FakeCredentials {
 public:
  KillOnRemove() : FakeCredentials(Mode::failing) {}
  Status remove(std::string_view) override { end_child_now(kKilledAtPoint); }
};

class CoreCrashTest : public ::testing::Test {
 protected:
  std::shared_ptr<const Core> open(std::shared_ptr<secret::CredentialBackend> credentials =
                                       std::make_shared<FakeCredentials>(FakeCredentials::Mode::failing)) {
    CoreOptions options;
    options.credentials = std::move(credentials);
    auto core = Core::open(tmp_.path(), options);
    EXPECT_TRUE(core.ok()) << core.error().full_text();
    return core.ok() ? *core : nullptr;
  }

  // An account with both passwords and one sent letter (its raw source a blob file).
  std::int64_t account_with_mail(const Core& core, const std::string& email) {
    AccountConfig config;
    config.display_name = email;
    config.email = email;
    config.imap = {"imap.example.test", 993, Security::tls, "me"};
    config.smtp = {"smtp.example.test", 465, Security::tls, "me"};
    const std::int64_t id = core.create_account(config).value_or(0);
    EXPECT_NE(id, 0);
    for (const char* kind : {"imap", "smtp"}) EXPECT_TRUE(core.set_secret(id, kind, "pw").ok());
    OutgoingMail mail;
    mail.from_email = email;
    mail.to = {Address{std::nullopt, "anna@example.test"}};
    mail.subject = "Привет";
    mail.body_text = "текст";
    mail.message_id = make_message_id(email);
    auto built = build_outgoing_message(mail);
    EXPECT_TRUE(built.ok());
    EXPECT_TRUE(core.store_sent_copy(id, email, built->stored).ok());
    return id;
  }

  bool has_secrets_of(std::int64_t id) {
    auto file = secret::read_secrets_file(tmp_.path());
    EXPECT_TRUE(file.ok());
    const std::string prefix = "account:" + std::to_string(id) + ":";
    for (const auto& [name, value] : *file)
      if (name.starts_with(prefix)) return true;
    return false;
  }

  std::size_t blob_files() {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tmp_ / "blobs")) count += entry.is_regular_file();
    return count;
  }

  std::int64_t int_of(const Core& core, const std::string& sql) {
    auto value = core.store().lock()->query_int(sql);
    EXPECT_TRUE(value.ok()) << sql;
    return value.value_or(-1);
  }

  TempDir tmp_;
};

TEST_F(CoreCrashTest, AccountDeletionKilledBeforeItsSecretsGoIsFinishedByTheNextOpen) {
  std::int64_t gone = 0, kept = 0;
  {
    auto core = open();
    gone = account_with_mail(*core, "gone@example.test");
    kept = account_with_mail(*core, "kept@example.test");
  }
  // The command's steps as the shell runs them; the kill comes at the first secret removed.
  EXPECT_EQ(run_in_child([&] {
              auto core = open(std::make_shared<KillOnRemove>());
              if (!core || !core->delete_account(gone).ok()) return 10;
              core->delete_account_secrets(gone);
              return 11;
            }),
            ChildEnd::exited(kKilledAtPoint));
  ASSERT_TRUE(has_secrets_of(gone)) << "the kill came before any secret went";

  auto core = open();
  EXPECT_FALSE(has_secrets_of(gone));
  EXPECT_TRUE(has_secrets_of(kept));
  EXPECT_EQ(int_of(*core, "SELECT count(*) FROM accounts"), 1);
  EXPECT_EQ(int_of(*core, "SELECT count(*) FROM deleted_account_secrets"), 0);
  EXPECT_EQ(blob_files(), 1u) << "the deleted account's letter file goes too";
}

struct WipeKill {
  const char* name;
  const char* trigger;  // empty: the kill comes at the first secret removed, after the rows
};

TEST_F(CoreCrashTest, WipeKilledMidwayIsFinishedByTheNextOpen) {
  const WipeKill kills[] = {
      {"among the rows", "BEFORE DELETE ON accounts BEGIN SELECT kill_child(); END"},
      {"after the rows", ""},
  };
  for (const WipeKill& kill : kills) {
    SCOPED_TRACE(kill.name);
    std::int64_t id = 0;
    {
      auto core = open();
      id = account_with_mail(*core, std::string("me-") + std::to_string(&kill - kills) + "@example.test");
      ASSERT_TRUE(core->save_settings(Settings{}).ok());
    }
    EXPECT_EQ(run_in_child([&] {
                auto core = std::string_view(kill.trigger).empty() ? open(std::make_shared<KillOnRemove>()) : open();
                if (!core) return 10;
                if (*kill.trigger && !arm_kill_point(*core->store().lock(), kill.trigger)) return 11;
                return core->wipe_all().ok() ? 12 : 13;
              }),
              ChildEnd::exited(kKilledAtPoint));
    ASSERT_TRUE(has_secrets_of(id));

    auto core = open();
    EXPECT_FALSE(has_secrets_of(id));
    EXPECT_EQ(int_of(*core, "SELECT (SELECT count(*) FROM accounts) + (SELECT count(*) FROM messages) + "
                            "(SELECT count(*) FROM messages_fts) + (SELECT count(*) FROM blobs)"),
              0);
    EXPECT_EQ(blob_files(), 0u);
    EXPECT_EQ(int_of(*core, "SELECT count(*) FROM unfinished_jobs"), 0);
    EXPECT_EQ(int_of(*core, "SELECT count(*) FROM settings WHERE key = 'app.settings'"), 1);
  }
}

TEST_F(CoreCrashTest, LetterTheServerTookIsFiledOnceByTheNextOpenAndOneItDidNotIsForgotten) {
  std::int64_t id = 0;
  {
    auto core = open();
    id = account_with_mail(*core, std::string(kOwn));
  }
  struct Letter {
    const char* subject;
    bool accepted;
  };
  const Letter letters[] = {{"taken by the server", true}, {"never answered", false}};
  for (const Letter& letter : letters) {
    OutgoingMail mail;
    mail.from_email = std::string(kOwn);
    mail.to = {Address{std::nullopt, "boris@example.test"}};
    mail.subject = letter.subject;
    mail.body_text = std::string(100'000, 'x');
    mail.message_id = make_message_id(kOwn);
    auto built = build_outgoing_message(mail);
    ASSERT_TRUE(built.ok());
    // Dies as the copy is being stored, or before any answer came.
    EXPECT_EQ(run_in_child([&] {
                auto core = open();
                auto begun = core ? core->begin_letter(id, built->stored) : Result<std::int64_t>(Error("no core"));
                if (!begun.ok()) return 10;
                if (!letter.accepted) end_child_now(kKilledAtPoint);
                if (!core->letter_accepted(*begun).ok()) return 11;
                if (!arm_kill_point(*core->store().lock(), "BEFORE INSERT ON messages BEGIN SELECT kill_child(); END"))
                  return 12;
                return core->file_sent_letter(*begun, id, kOwn, built->stored).ok() ? 13 : 14;
              }),
              ChildEnd::exited(kKilledAtPoint));
  }

  auto core = open();
  EXPECT_EQ(int_of(*core, "SELECT count(*) FROM messages WHERE subject = 'taken by the server' AND folder_role = 'sent' "
                          "AND chat_id IN (SELECT id FROM chats)"),
            1);
  EXPECT_EQ(int_of(*core, "SELECT count(*) FROM messages WHERE subject = 'never answered'"), 0);
  EXPECT_EQ(int_of(*core, "SELECT count(*) FROM letters_in_flight"), 0);
  EXPECT_EQ(blob_files(), 2u) << "the first letter and the one filed; the unanswered one's file is gone";
  core = open();
  EXPECT_EQ(int_of(*core, "SELECT count(*) FROM messages WHERE subject = 'taken by the server'"), 1);
}

// The open leaves the files no row names (their walk is long with many letters) but for the
// temporary file of a secrets write; the sweep after it removes them, once per open, and never a
// file newer than the open.
TEST_F(CoreCrashTest, TheSweepAfterTheOpenRemovesFilesNoRowNamesButNothingNewerThanTheOpen) {
  std::string letter_blob, named_by_message;
  {
    auto core = open();
    account_with_mail(*core, "me@example.test");
    {
      auto db = core->store().lock();
      auto row = db->prepare("SELECT hash FROM blobs");
      ASSERT_TRUE(row.ok() && row->step().value_or(false));
      letter_blob = row->column_text(0);
    }
    named_by_message = *core->blobs().put("named by a message row alone");
    ASSERT_TRUE(core->store().lock()->exec("UPDATE messages SET raw_hash = '" + named_by_message + "'").ok());
  }
  auto blobs = open()->blobs();
  const fs::path orphan = blobs.path_of(*blobs.put("a file whose row went before a crash"));
  const fs::path newer = blobs.path_of(*blobs.put("a file of work begun after the open"));
  fs::last_write_time(newer, fs::file_time_type::clock::now() + std::chrono::hours(1));
  const fs::path temps[] = {fs::path(orphan.string() + ".tmp"), tmp_ / "blobs" / "ab" / "cd" / "x.tmp"};
  for (const fs::path& temp : temps) write_file(temp, "cut short");
  write_file(tmp_ / "secrets.tmp", "cut short");
  const fs::path foreign = tmp_ / "blobs" / "notes.txt";
  write_file(foreign, "not a blob");

  auto core = open();
  EXPECT_FALSE(fs::exists(tmp_ / "secrets.tmp"));
  EXPECT_TRUE(fs::exists(orphan)) << "the open sweeps nothing";
  for (const fs::path& temp : temps) EXPECT_TRUE(fs::exists(temp)) << temp;

  ASSERT_TRUE(core->sweep_unreferenced_files().ok());
  EXPECT_FALSE(fs::exists(orphan));
  for (const fs::path& temp : temps) EXPECT_FALSE(fs::exists(temp)) << temp;
  EXPECT_TRUE(fs::exists(newer));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(core->blobs().path_of(letter_blob)));
  EXPECT_TRUE(fs::exists(core->blobs().path_of(named_by_message)));

  // Once per open: a second call leaves even a file as old as the first one's.
  const fs::path later_orphan = blobs.path_of(*blobs.put("another file no row names"));
  fs::last_write_time(later_orphan, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(core->sweep_unreferenced_files().ok());
  EXPECT_TRUE(fs::exists(later_orphan));
  core = open();
  ASSERT_TRUE(core->sweep_unreferenced_files().ok());
  EXPECT_FALSE(fs::exists(later_orphan));

  // Beside a database that is gone, the files are what it named: refused or opened anew, the
  // folder keeps them.
  core.reset();
  for (const char* name : {"wrenpost.db", "wrenpost.db-wal", "wrenpost.db-shm"}) fs::remove(tmp_ / name);
  CoreOptions options;
  options.credentials = std::make_shared<FakeCredentials>(FakeCredentials::Mode::failing);
  if (auto anew = Core::open(tmp_.path(), options); anew.ok()) EXPECT_TRUE((*anew)->sweep_unreferenced_files().ok());
  EXPECT_TRUE(fs::exists(blobs.path_of(letter_blob)));
  EXPECT_TRUE(fs::exists(blobs.path_of(named_by_message)));
}

}  // namespace
}  // namespace wrenpost::api
