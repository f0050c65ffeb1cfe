// Account rows and per-folder records: creation, duplicates, the account list with unread counts
// and states, server settings, deletion, and the UID bookkeeping of mailboxes.
#include <gtest/gtest.h>

#include "store/accounts.h"
#include "store/mailboxes.h"
#include "support/store_fixture.h"

namespace wrenpost::store {
namespace {

using testing::MessageRow;

AccountConfig config_for(std::string email) {
  AccountConfig config;
  config.display_name = " Работа ";
  config.email = std::move(email);
  config.from_name = "Иван";
  config.provider = "custom";
  config.imap = {"imap.example.org", 993, Security::tls, "ivan"};
  config.smtp = {"smtp.example.org", 587, Security::starttls, "ivan@example.org"};
  return config;
}

class AccountsTest : public testing::StoreTest {};

TEST_F(AccountsTest, AddressIsStoredNormalisedAndEveryFormOfItIsADuplicate) {
  auto id = insert_account(store(), config_for("  <Ivan@Example.ORG> "), "2024-05-01T12:00:00.000Z");
  ASSERT_TRUE(id.ok()) << id.error().full_text();
  EXPECT_EQ(text_of("SELECT email FROM accounts"), "ivan@example.org");
  EXPECT_EQ(text_of("SELECT display_name FROM accounts"), " Работа ");  // other texts as passed
  EXPECT_EQ(text_of("SELECT created_at FROM accounts"), "2024-05-01T12:00:00.000Z");
  EXPECT_EQ(text_of("SELECT smtp_security FROM accounts"), "starttls");

  auto found = find_account_email(store(), "ivan@example.org");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->value_or("<none>"), "ivan@example.org");
  EXPECT_FALSE(find_account_email(store(), "IVAN@example.org")->has_value());  // exact compare

  for (const char* again : {"ivan@example.org", "IVAN@EXAMPLE.ORG", "<ivan@example.org>"}) {
    auto second = create_account(store(), config_for(again));
    EXPECT_FALSE(second.ok()) << again;
  }
  EXPECT_EQ(int_of("SELECT count(*) FROM accounts"), 1);
}

TEST_F(AccountsTest, NewAccountListsIdleWithNoErrorAndNothingUnread) {
  ASSERT_TRUE(create_account(store(), config_for("a@x.org")).ok());
  auto accounts = list_accounts(store());
  ASSERT_TRUE(accounts.ok());
  ASSERT_EQ(accounts->size(), 1u);
  const AccountDto& dto = accounts->front();
  EXPECT_EQ(dto.email, "a@x.org");
  EXPECT_EQ(dto.imap_port, 993);
  EXPECT_EQ(dto.smtp_port, 587);
  EXPECT_EQ(dto.sync_state, SyncState::idle);
  EXPECT_FALSE(dto.last_sync_at);
  EXPECT_FALSE(dto.last_error);
  EXPECT_EQ(dto.unread_count, 0);
}

TEST_F(AccountsTest, StoredSyncStateReadsByExactText) {
  const std::pair<const char*, SyncState> cases[] = {
      {"idle", SyncState::idle},       {"syncing", SyncState::syncing}, {"offline", SyncState::offline},
      {"error", SyncState::error},     {"Error", SyncState::idle},      {"", SyncState::idle},
      {"SYNCING", SyncState::idle},    {"error ", SyncState::idle},
  };
  for (const auto& [text, state] : cases) EXPECT_EQ(sync_state_from_stored(text), state) << '"' << text << '"';

  std::int64_t id = add_account("a@x.org");
  ASSERT_TRUE(set_sync_state(store(), id, "Error", std::string("сбой")).ok());
  auto listed = list_accounts(store());
  EXPECT_EQ(listed->front().sync_state, SyncState::idle);
  EXPECT_EQ(listed->front().last_error.value_or(""), "сбой");

  ASSERT_TRUE(set_sync_state(store(), id, "error", std::string("таймаут")).ok());
  EXPECT_EQ(list_accounts(store())->front().sync_state, SyncState::error);
  ASSERT_TRUE(mark_sync_ok(store(), id).ok());
  listed = list_accounts(store());
  EXPECT_EQ(listed->front().sync_state, SyncState::idle);
  EXPECT_FALSE(listed->front().last_error);
  ASSERT_TRUE(listed->front().last_sync_at);
  EXPECT_EQ(listed->front().last_sync_at->size(), 24u);  // 2024-05-01T12:00:00.000Z
}

TEST_F(AccountsTest, UnreadCountTakesLiveUnreadInboxMessagesDraftsIncluded) {
  std::int64_t a = add_account("a@x.org");
  std::int64_t b = add_account("b@x.org");
  add_message({.account_id = a});                             // counts
  add_message({.account_id = a, .is_draft = 1});              // counts: drafts are not excluded here
  add_message({.account_id = a, .is_read = 1});               // read
  add_message({.account_id = a, .folder_role = "sent"});      // not inbox
  add_message({.account_id = a, .folder_role = "other"});     // not inbox
  add_message({.account_id = a, .is_deleted = 1});            // deleted
  add_message({.account_id = b});
  auto accounts = list_accounts(store());
  ASSERT_TRUE(accounts.ok());
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[0].id, a);  // creation order
  EXPECT_EQ((*accounts)[0].unread_count, 2);
  EXPECT_EQ((*accounts)[1].unread_count, 1);
}

TEST_F(AccountsTest, RowWithAPortOutOfRangeIsSkippedInListsAndAnErrorForServers) {
  std::int64_t good = add_account("a@x.org");
  std::int64_t bad = add_account("b@x.org");
  sql("UPDATE accounts SET imap_port = 70000 WHERE email = 'b@x.org'");
  auto accounts = list_accounts(store());
  ASSERT_TRUE(accounts.ok());
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->front().id, good);
  EXPECT_FALSE(get_account_servers(store(), bad).ok());
  EXPECT_EQ(list_account_emails(store())->size(), 2u);
}

TEST_F(AccountsTest, ServersReadBackWithLenientSecurityAndNoneForUnknownId) {
  auto id = create_account(store(), config_for("a@x.org"));
  ASSERT_TRUE(id.ok());
  auto servers = get_account_servers(store(), *id);
  ASSERT_TRUE(servers.ok() && servers->has_value());
  EXPECT_EQ((*servers)->email, "a@x.org");
  EXPECT_EQ((*servers)->from_name, "Иван");
  EXPECT_EQ((*servers)->imap.host, "imap.example.org");
  EXPECT_EQ((*servers)->imap.security, Security::tls);
  EXPECT_EQ((*servers)->smtp.security, Security::starttls);
  EXPECT_EQ((*servers)->smtp.username, "ivan@example.org");

  // Only the exact lower-case texts lower the security; anything odd reads as implicit TLS.
  sql("UPDATE accounts SET imap_security = 'PLAIN', smtp_security = 'plain'");
  servers = get_account_servers(store(), *id);
  EXPECT_EQ((*servers)->imap.security, Security::tls);
  EXPECT_EQ((*servers)->smtp.security, Security::plain);

  auto missing = get_account_servers(store(), *id + 100);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(AccountsTest, DeletingAnAccountTakesItsMailAndLeavesContactsBlobsAndOthers) {
  std::int64_t a = add_account("a@x.org");
  std::int64_t b = add_account("b@x.org");
  std::int64_t chat = add_chat(a, "p@x.org");
  std::int64_t mine = add_message({.account_id = a, .chat_id = chat});
  std::int64_t theirs = add_message({.account_id = b});
  add_fts(mine, "secret words");
  add_fts(theirs, "other words");
  sql("INSERT INTO mailboxes(account_id, name) VALUES (1, 'INBOX');"
      "INSERT INTO drafts(account_id, updated_at) VALUES (1, 'x');"
      "INSERT INTO contacts(email, first_seen, last_seen) VALUES ('p@x.org', 'x', 'x');"
      "INSERT INTO blobs(hash, size_bytes, created_at) VALUES ('h', 1, 'x');");
  sql("INSERT INTO attachments(message_id) VALUES (" + std::to_string(mine) + ")");

  ASSERT_TRUE(delete_account(store(), a).ok());
  EXPECT_EQ(int_of("SELECT count(*) FROM accounts"), 1);
  EXPECT_EQ(int_of("SELECT count(*) FROM chats"), 0);
  EXPECT_EQ(int_of("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(int_of("SELECT count(*) FROM attachments"), 0);
  EXPECT_EQ(int_of("SELECT count(*) FROM mailboxes"), 0);
  EXPECT_EQ(int_of("SELECT count(*) FROM drafts"), 0);
  EXPECT_EQ(int_of("SELECT count(*) FROM contacts"), 1);
  EXPECT_EQ(int_of("SELECT count(*) FROM blobs"), 1);
  EXPECT_EQ(int_of("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'secret'"), 0);
  EXPECT_EQ(int_of("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'other'"), 1);

  EXPECT_TRUE(delete_account(store(), 999).ok());  // unknown id: nothing, no error
  EXPECT_EQ(int_of("SELECT count(*) FROM accounts"), 1);
}

class MailboxesTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    account_ = add_account("a@x.org");
  }
  std::int64_t account_ = 0;
};

TEST_F(MailboxesTest, UpsertKeepsOrResetsTheLastSeenUidByUidvalidity) {
  auto id = upsert_mailbox(store(), account_, "INBOX", "inbox", 7);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(text_of("SELECT uidnext || '/' || last_seen_uid FROM mailboxes"), "1/0");
  ASSERT_TRUE(advance_last_seen_uid(store(), *id, 80).ok());

  struct Step {
    const char* role;
    std::uint32_t uidvalidity;
    std::int64_t last_seen_after;
  };
  const Step steps[] = {
      {"inbox", 7, 80},    // same UIDVALIDITY: kept
      {"archive", 7, 80},  // role follows, still kept
      {"inbox", 8, 0},     // changed: reset
  };
  for (const Step& step : steps) {
    auto again = upsert_mailbox(store(), account_, "INBOX", step.role, step.uidvalidity);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *id);
    EXPECT_EQ(text_of("SELECT role FROM mailboxes"), step.role);
    EXPECT_EQ(int_of("SELECT uidvalidity FROM mailboxes"), step.uidvalidity);
    EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), step.last_seen_after) << step.role << step.uidvalidity;
  }

  // Names compare exactly: "inbox" is another folder; so is INBOX of another account.
  auto other = upsert_mailbox(store(), account_, "inbox", "other", 7);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *id);
  EXPECT_FALSE(upsert_mailbox(store(), 999, "INBOX", "inbox", 7).ok());  // foreign key
}

TEST_F(MailboxesTest, UidvalidityAboveTwoToThe31IsStoredAndComparedExactly) {
  const std::uint32_t big = 4'000'000'000u;
  auto id = upsert_mailbox(store(), account_, "INBOX", "inbox", big);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(advance_last_seen_uid(store(), *id, 4'000'000'001u).ok());
  ASSERT_TRUE(upsert_mailbox(store(), account_, "INBOX", "inbox", big).ok());
  EXPECT_EQ(mailbox_resume_uid(store(), *id, big)->value_or(0), 4'000'000'001u);
}

TEST_F(MailboxesTest, ResumeUidNeedsSomethingSeenUnderTheSameUidvalidity) {
  std::int64_t id = upsert_mailbox(store(), account_, "INBOX", "inbox", 7).value();
  auto fresh = mailbox_resume_uid(store(), id, 7);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->has_value());  // nothing seen yet

  ASSERT_TRUE(advance_last_seen_uid(store(), id, 42).ok());
  EXPECT_EQ(mailbox_resume_uid(store(), id, 7)->value_or(0), 42u);
  EXPECT_FALSE(mailbox_resume_uid(store(), id, 8)->has_value());  // another UIDVALIDITY
  EXPECT_FALSE(mailbox_resume_uid(store(), id + 1, 7).ok());      // no such mailbox: an error
}

TEST_F(MailboxesTest, LastSeenUidOnlyMovesUp) {
  std::int64_t id = upsert_mailbox(store(), account_, "INBOX", "inbox", 7).value();
  ASSERT_TRUE(advance_last_seen_uid(store(), id, 80).ok());
  ASSERT_TRUE(advance_last_seen_uid(store(), id, 50).ok());
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), 80);
  ASSERT_TRUE(advance_last_seen_uid(store(), id, 81).ok());
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), 81);
  EXPECT_TRUE(advance_last_seen_uid(store(), id + 1, 90).ok());  // unknown: no change, no error
}

TEST_F(MailboxesTest, OldestUidIgnoresNullUidsAndCountsDeletedMessages) {
  std::int64_t id = upsert_mailbox(store(), account_, "INBOX", "inbox", 7).value();
  EXPECT_EQ(oldest_uid(store(), id).value_or(99), 0u);  // no messages
  add_message({.account_id = account_, .mailbox_id = id});
  EXPECT_EQ(oldest_uid(store(), id).value_or(99), 0u);  // only null UIDs
  add_message({.account_id = account_, .mailbox_id = id, .uid = 30});
  add_message({.account_id = account_, .mailbox_id = id, .uid = 12, .is_deleted = 1});
  add_message({.account_id = account_, .uid = 3});  // another mailbox (none)
  EXPECT_EQ(oldest_uid(store(), id).value_or(99), 12u);
}

TEST_F(MailboxesTest, NewestUidCountsOnlyTheCurrentUidvalidity) {
  std::int64_t id = upsert_mailbox(store(), account_, "INBOX", "inbox", 7).value();
  EXPECT_EQ(newest_uid(store(), id, 7).value_or(99), 0u);  // no messages
  add_message({.account_id = account_, .mailbox_id = id, .uid = 40, .uidvalidity = 7});
  add_message({.account_id = account_, .mailbox_id = id, .uid = 41, .uidvalidity = 7, .is_deleted = 1});
  add_message({.account_id = account_, .mailbox_id = id, .uid = 90, .uidvalidity = 6});  // an older UIDVALIDITY
  add_message({.account_id = account_, .uid = 95, .uidvalidity = 7});                    // another mailbox (none)
  EXPECT_EQ(newest_uid(store(), id, 7).value_or(99), 41u);
  EXPECT_EQ(newest_uid(store(), id, 8).value_or(99), 0u);
}

}  // namespace
}  // namespace wrenpost::store
