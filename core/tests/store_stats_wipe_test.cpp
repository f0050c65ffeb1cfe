// Row counts and storage figures, the grouping-rules marker, and the wipe: every row but the
// settings, the search index storage, the folders, and the secrets of the removed accounts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "api/wipe.h"
#include "secret/secret_store.h"
#include "secret/secrets_file.h"
#include "store/grouping_marker.h"
#include "store/stats.h"
#include "store/wipe.h"
#include "support/fake_credentials.h"
#include "support/store_fixture.h"

namespace wrenpost::store {
namespace {

namespace fs = std::filesystem;
using testing::FakeCredentials;
using testing::MessageRow;

class StatsTest : public testing::StoreTest {};

TEST_F(StatsTest, CountsTakeEveryRowDeletedMessagesIncluded) {
  std::int64_t a = add_account("a@x.org");
  std::int64_t chat = add_chat(a, "p");
  std::int64_t m = add_message({.account_id = a, .chat_id = chat});
  // Flagged as deleted and given no chat, yet still counted: this is why messages come to 2 while
  // chats stay at 1.
  add_message({.account_id = a, .is_deleted = 1});
  // Both attachments belong to the same message, so the expected 2 counts rows, not messages that
  // have attachments.
  sql("INSERT INTO attachments(message_id) VALUES (" + std::to_string(m) + "), (" + std::to_string(m) + ");"
      "INSERT INTO contacts(email, first_seen, last_seen) VALUES ('a', 'x', 'x'), ('b', 'x', 'x'), ('c', 'x', 'x');");
  // No count can be -1, so a failed query cannot pass for a real result.
  EXPECT_EQ(count_chats(store()).value_or(-1), 1);
  EXPECT_EQ(count_messages(store()).value_or(-1), 2);
  EXPECT_EQ(count_attachments(store()).value_or(-1), 2);
  EXPECT_EQ(count_contacts(store()).value_or(-1), 3);

  StorageStats stats = storage_stats(store());
  EXPECT_EQ(stats.messages, 2);
  EXPECT_EQ(stats.chats, 1);
  EXPECT_EQ(stats.attachments, 2);
  EXPECT_EQ(stats.contacts, 3);
  EXPECT_EQ(stats.db_bytes, store().storage_bytes());
  EXPECT_GT(stats.db_bytes, 0u);

  // A count that cannot be read shows as 0; the others still come.
  sql("DROP TABLE contacts");
  // Called directly, the count returns an error; it is storage_stats that drops the difference
  // between an empty table and an unreadable one.
  EXPECT_FALSE(count_contacts(store()).ok());
  stats = storage_stats(store());
  EXPECT_EQ(stats.contacts, 0);
  EXPECT_EQ(stats.messages, 2);
}

TEST(GroupingMarker, VersionTextReadsOnlyAsAPlainSignedDecimal) {
  // The accepted form is one optional sign and then digits up to the end of the text, within the
  // signed 64-bit range. Leading zeros are allowed, so "007" is 7, while 9223372036854775808 is
  // one above the maximum and gives no value instead of wrapping.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"3", 3},
      {"+3", 3},
      {"10", 10},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3.0", std::nullopt},
      {"three", std::nullopt},
      {"+-3", std::nullopt},
      {"0x3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_grouping_version(text), expected) << '"' << text << '"';
}

class GroupingMarkerTest : public testing::StoreTest {};

TEST_F(GroupingMarkerTest, AbsentOrUnreadableIsVersionZeroAndMarkingWritesTheCurrentOne) {
  // The fallback -9 marks a failed read, which keeps it apart from the 0 of an absent marker.
  EXPECT_EQ(stored_grouping_version(store()).value_or(-9), 0);
  ASSERT_TRUE(store().put_setting("grouping.version", "2.5").ok());
  // "2.5" is not a plain decimal and so reads as 0, whereas the -1 below is well formed and comes
  // back as stored.
  EXPECT_EQ(stored_grouping_version(store()).value_or(-9), 0);
  ASSERT_TRUE(store().put_setting("grouping.version", "-1").ok());
  EXPECT_EQ(stored_grouping_version(store()).value_or(-9), -1);
  ASSERT_TRUE(mark_grouping_current(store()).ok());
  // Checked here as literal text and below against kGroupingVersion, so raising the constant means
  // changing this string too.
  EXPECT_EQ(store().get_setting("grouping.version")->value_or(""), "3");
  EXPECT_EQ(stored_grouping_version(store()).value_or(-9), kGroupingVersion);

  // Without the table the read itself fails, and that must surface as an error, not as version 0.
  sql("DROP TABLE settings");
  EXPECT_FALSE(stored_grouping_version(store()).ok());
}

class WipeTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first: the secret store is built on data_dir(), which is also why
    // secrets_ is an optional filled in here and not at construction.
    StoreTest::SetUp();
    credentials_ = std::make_shared<FakeCredentials>();
    secrets_.emplace(data_dir(), credentials_);
  }

  // Two accounts with mail, search text, every other kind of row, files in the folders and
  // secrets in both the credential store and secrets.bin.
  void fill() {
    // The SQL below writes account ids 1 and 2 and message id 1 as literals, so these must be the
    // first rows added to a fresh store.
    a_ = add_account("a@x.org");
    b_ = add_account("b@x.org");
    std::int64_t chat = add_chat(a_, "p");
    const std::string body(800, 'w');
    {
      // This BEGIN pairs with the COMMIT below, putting all 400 messages in one transaction. The
      // inner block gives up the lock before the helpers run.
      auto db = store().lock();
      ASSERT_TRUE(db->exec("BEGIN").ok());
    }
    for (int i = 0; i < 400; ++i) {
      std::int64_t id = add_message({.account_id = a_, .chat_id = chat, .body_text = body});
      // Each message adds index terms of its own, for example "word399" and "3159681" for the last
      // one, so the search index has real content to get rid of.
      add_fts(id, body + " word" + std::to_string(i) + " " + std::to_string(i * 7919));
    }
    sql("COMMIT;"
        "INSERT INTO attachments(message_id) VALUES (1);"
        "INSERT INTO drafts(account_id, updated_at) VALUES (2, 'x');"
        "INSERT INTO outbox(account_id, payload, created_at, updated_at) VALUES (1, 'p', 'x', 'x');"
        "INSERT INTO mailboxes(account_id, name) VALUES (1, 'INBOX');"
        "INSERT INTO contacts(email, first_seen, last_seen) VALUES ('p', 'x', 'x');"
        "INSERT INTO blobs(hash, size_bytes, created_at) VALUES ('h', 1, 'x');"
        "INSERT INTO sync_log(account_id, started_at) VALUES (1, 'x');");
    ASSERT_TRUE(store().put_setting("app.settings", "{\"theme\":\"dark\"}").ok());
    for (const char* folder : {"blobs/ab/cd", "attachments", "tmp"}) {
      testing::write_file(data_dir() / folder / "file", "bytes");
    }
    for (std::int64_t id : {a_, b_}) {
      // The password goes through the secret store and the token straight into the secrets file,
      // so a wipe has to clear both places for each account.
      ASSERT_TRUE(secrets_->set(id, "imap", "pw" + std::to_string(id)).ok());
      ASSERT_TRUE(secret::file_set(data_dir(), secret::account_user(id, "oauth"), "tok").ok());
    }
    // This key belongs to no account and is put in both places, to show that removing account
    // secrets leaves other entries alone.
    credentials_->entries["profile:dbkey"] = "key";
    ASSERT_TRUE(secret::file_set(data_dir(), "profile:dbkey", "key").ok());
  }

  // Adds up the rows of all the tables a wipe must empty, so 0 means that none kept anything. The
  // settings table is left out because it survives.
  std::int64_t rows_left() {
    return int_of(
        "SELECT (SELECT count(*) FROM messages) + (SELECT count(*) FROM attachments) + (SELECT count(*) FROM chats)"
        " + (SELECT count(*) FROM drafts) + (SELECT count(*) FROM outbox) + (SELECT count(*) FROM mailboxes)"
        " + (SELECT count(*) FROM contacts) + (SELECT count(*) FROM blobs) + (SELECT count(*) FROM accounts)"
        " + (SELECT count(*) FROM sync_log) + (SELECT count(*) FROM messages_fts)");
  }
  // Looks underneath the secret store, at the fake's entries and the file, so a cached value
  // cannot affect the answer. True means at least one of the two secrets is left; false means
  // neither was found.
  bool has_secrets_of(std::int64_t id) {
    auto file = secret::read_secrets_file(data_dir());
    return credentials_->entries.contains(secret::account_user(id, "imap")) ||
           (file.ok() && file->contains(secret::account_user(id, "oauth")));
  }

  std::shared_ptr<FakeCredentials> credentials_;
  std::optional<secret::SecretStore> secrets_;
  std::int64_t a_ = 0;
  std::int64_t b_ = 0;
};

TEST_F(WipeTest, WipeAllEmptiesEverythingButSettingsAndGivesTheSpaceBack) {
  fill();
  // Taken while the 400 bodies of 800 characters are still stored, as the base for the size check
  // after the wipe.
  const std::uint64_t before = store().storage_bytes();
  ASSERT_TRUE(api::wipe_all(store(), *secrets_).ok());

  EXPECT_EQ(rows_left(), 0);
  StorageStats stats = storage_stats(store());
  EXPECT_EQ(stats.messages + stats.chats + stats.attachments + stats.contacts, 0);
  // The search index keeps no segments of the deleted text, and the file shrinks.
  EXPECT_LT(int_of("SELECT coalesce(sum(length(block)), 0) FROM messages_fts_data"), 100);
  EXPECT_LT(store().storage_bytes(), before / 4);

  // The folders themselves must remain as empty directories; only their contents go.
  for (const char* folder : {"blobs", "attachments", "tmp"}) {
    EXPECT_TRUE(fs::is_directory(data_dir() / folder)) << folder;
    EXPECT_TRUE(fs::is_empty(data_dir() / folder)) << folder;
  }
  EXPECT_EQ(store().get_setting("app.settings")->value_or(""), "{\"theme\":\"dark\"}");
  EXPECT_GT(add_account("c@x.org"), b_);  // ids keep counting

  EXPECT_FALSE(has_secrets_of(a_));
  EXPECT_FALSE(has_secrets_of(b_));
  EXPECT_FALSE(secrets_->get(a_, "imap"));  // not even from the cache
  // The profile's own key must outlive the accounts in both places.
  EXPECT_EQ(credentials_->entries.count("profile:dbkey"), 1u);
  EXPECT_EQ(secret::file_get(data_dir(), "profile:dbkey")->value_or(""), "key");
}

// A failing batch stops where it failed: the secrets of accounts still stored must stay, those of
// accounts already deleted must go, and no folder is touched.
struct FailedWipeCase {
  // Also used as the suffix of the generated test name, so it must be unique and free of spaces
  // and punctuation.
  const char* name;
  const char* refused_table;  // its deletion fails
  // Whether the batch had already deleted the accounts when it met the refusal; the expected state
  // of the secrets follows from it.
  bool accounts_gone;
};

// GoogleTest finds this by its name and prints the case with it, instead of dumping the raw bytes
// of the struct.
void PrintTo(const FailedWipeCase& c, std::ostream* os) { *os << c.name; }

class FailedWipeTest : public WipeTest, public ::testing::WithParamInterface<FailedWipeCase> {};

TEST_P(FailedWipeTest, KeepsFoldersAndOnlyTheSecretsOfAccountsStillThere) {
  const FailedWipeCase& c = GetParam();
  fill();
  // A row trigger fires only if there is a row to delete, so the refused table must be one that
  // fill() populates. ABORT undoes the failing statement alone and leaves the effect of earlier
  // ones in place.
  sql(std::string("CREATE TRIGGER refuse BEFORE DELETE ON ") + c.refused_table +
      " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(api::wipe_all(store(), *secrets_).ok());
  // With "contacts" refused the accounts are still there and both keep their secrets; with
  // "sync_log" refused the accounts are already gone and so must their secrets be.
  EXPECT_EQ(int_of("SELECT count(*) FROM accounts") == 0, c.accounts_gone);
  EXPECT_EQ(has_secrets_of(a_), !c.accounts_gone);
  EXPECT_EQ(has_secrets_of(b_), !c.accounts_gone);
  EXPECT_TRUE(fs::exists(data_dir() / "tmp" / "file"));
}

INSTANTIATE_TEST_SUITE_P(Batch, FailedWipeTest,
                         ::testing::Values(FailedWipeCase{"BeforeAccounts", "contacts", false},
                                           FailedWipeCase{"AfterAccounts", "sync_log", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WipeTest, StoreWipeAloneLeavesFoldersAndSecrets) {
  fill();
  // This is the database part alone; api::wipe_all is what also clears the folders and secrets.
  ASSERT_TRUE(wipe(store()).ok());
  EXPECT_EQ(rows_left(), 0);
  EXPECT_TRUE(fs::exists(data_dir() / "attachments" / "file"));
  EXPECT_TRUE(has_secrets_of(a_));
}

}  // namespace
}  // namespace wrenpost::store
