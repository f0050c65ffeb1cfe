// Account synchronisation against the project's private Dovecot: first and incremental runs,
// UIDVALIDITY resets, more new mail than the limit, history windows and failed runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <fmt/format.h>

#include "imapclient/login_secret.h"
#include "imapclient/mutf7.h"
#include "store/accounts.h"
#include "store/mailboxes.h"
#include "support/dovecot_env.h"
#include "support/run_async.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "util/encoding.h"
#include "util/log.h"
#include "sync/account_sync.h"
#include "api/sync_bridge.h"
#include "support/fake_credentials.h"
#include "support/mail_store.h"
#include "sync/idle_watcher.h"
#include "imapclient/connect.h"
#include "imapclient/idle.h"
#include "support/fake_peer.h"
#include "support/forked_child.h"
#include "support/test_key.h"

namespace wrenpost::sync {

void PrintTo(const SyncProgress& p, std::ostream* os) {
  *os << "{" << p.account_id << " " << store::sync_state_text(p.state) << " " << p.phase << " " << p.done << "/"
      << p.total << " " << p.message.value_or("null") << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using wrenpost::testing::FakePeer;
using wrenpost::testing::dovecot;
using wrenpost::testing::run_async;

// run_async needs a default-constructible value.
Result<SyncStats> run_sync(SyncOptions options, const SyncContext& context, std::int64_t account, ProgressSender progress) {
  auto out = run_async([&]() -> asio::awaitable<std::optional<Result<SyncStats>>> {
    co_return co_await sync_account_folders(std::move(options), context, account, std::move(progress));
  }());
  return std::move(*out);
}

static auto* const kDovecot = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::DovecotEnvironment);

int doveadm(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"doveadm", "-c", dovecot().file("dovecot.conf").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_program(argv);
}

// Stores one message, as given, into the user's folder.
void save_message(const std::string& user, const std::string& folder, const std::string& text) {
  testing::TempDir dir;
  auto path = dir.path() / "m.eml";
  std::ofstream(path, std::ios::binary) << text;
  std::string script = "exec doveadm -c \"$1\" save -u \"$2\" -m \"$3\" < \"$4\"";
  ASSERT_EQ(testing::run_program(
                {"bash", "-c", script, "save", dovecot().file("dovecot.conf").string(), user, folder, path.string()}),
            0);
}

std::string generated_message(const std::string& user, int i) {
  return fmt::format(
      "From: Peer {0} <peer{0}@example.org>\r\nTo: {1}@example.org\r\nSubject: Письмо {0}\r\n"
      "Message-ID: <m{0}.{1}@test>\r\nDate: Mon, 5 Feb 2024 10:{2:02}:00 +0300\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nТекст письма {0}\r\n",
      i, user, i % 60);
}

// Stores `count` generated messages numbered from `first` into the user's folder.
void deliver(const std::string& user, const std::string& folder, int first, int count) {
  for (int i = first; i < first + count; ++i) save_message(user, folder, generated_message(user, i));
}

// The file of the user's INBOX message with `message_id`; Dovecot renames a file when it selects
// the folder, so it is looked up by its content each time.
std::filesystem::path inbox_file_of(const std::string& user, const std::string& message_id) {
  for (const char* sub : {"cur", "new"}) {
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(dovecot().dir / "mail" / user / "Maildir" / sub, ignored)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(message_id) != std::string::npos) return entry.path();
    }
  }
  return {};
}

// Makes a message file unreadable to Dovecot (it then ends the connection on any batch holding it),
// or readable again.
void make_readable(const std::filesystem::path& file, bool readable) {
  std::filesystem::permissions(file, readable ? std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                                              : std::filesystem::perms::none);
}

class SyncAgainstDovecot : public testing::StoreTest {
 protected:
  std::int64_t make_account(const std::string& user, std::uint16_t port) {
    store::AccountConfig config;
    config.display_name = user;
    config.email = user + "@example.org";
    config.imap = {.host = "localhost", .port = port, .security = net::Security::tls, .username = user};
    config.smtp = {.host = "localhost", .port = 465, .security = net::Security::tls, .username = user};
    auto id = store::insert_account(store(), config, "2024-01-01T00:00:00.000Z");
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }

  SyncContext context(const std::string& user) {
    SyncContext c;
    c.store = &store();
    c.trust = {dovecot().ca_pem};
    c.timeouts.reconnect_pause = Millis(1);
    c.login_secret = [user](std::int64_t, const std::string&) -> Result<imapclient::LoginSecret> {
      return imapclient::LoginSecret::xoauth2(imapclient::xoauth2_initial_response(user, "tok-" + user));
    };
    // Stands in for the store's ingest: a row per new Message-ID, the known ones are updates.
    c.ingest = [this](const ingest::IngestInput& m) -> Result<Stored> {
      std::string key = m.message.message_id.value_or("");
      stored_uids[m.folder_role].push_back(*m.uid);
      if (known.count(key)) return Stored::updated;
      testing::MessageRow row;
      row.account_id = m.account_id;
      row.mailbox_id = m.mailbox_id;
      row.uid = m.uid;
      row.uidvalidity = m.uidvalidity;
      row.message_id_hdr = key;
      row.folder_role = m.folder_role;
      row.is_read = m.is_read ? 1 : 0;
      row.is_draft = m.is_draft ? 1 : 0;
      known[key] = add_message(row);
      return Stored::inserted;
    };
    return c;
  }

  Result<SyncStats> sync(const SyncContext& c, std::int64_t account, SyncOptions options, bool with_progress = false) {
    items.clear();
    ProgressSender sender;
    if (with_progress) sender = [this](SyncProgress p) { items.push_back(std::move(p)); };
    return run_sync(std::move(options), c, account, sender);
  }

  std::map<std::string, std::int64_t> known;
  std::map<std::string, std::vector<std::uint32_t>> stored_uids;
  std::vector<SyncProgress> items;
};

TEST_F(SyncAgainstDovecot, FirstRunThenNothingThenNewMailThenUidvalidityReset) {
  const std::string user = "sync-first";
  deliver(user, "INBOX", 1, 45);
  deliver(user, "Sent", 100, 3);
  ASSERT_EQ(doveadm({"mailbox", "create", "-u", user, "Проекты"}), 0);
  deliver(user, "Проекты", 200, 2);
  const std::string projects = "folder:Проекты";  // the name as a person reads it, not as IMAP sends it
  auto account = make_account(user, dovecot().tls_port);
  auto c = context(user);

  auto first = sync(c, account, {.folders = {}, .limit = 100}, true);
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  EXPECT_EQ(first->selected, 50u);
  EXPECT_EQ(first->headers, 50u);
  EXPECT_EQ(first->inserted, 50u);
  EXPECT_EQ(first->failed, 0u);
  // Progress: connect, each folder before SELECT and after each body batch of 20, then done.
  auto item = [&](const std::string& phase, SyncState state, std::uint64_t done, std::uint64_t total) {
    return SyncProgress{account, state, phase, done, total, std::nullopt};
  };
  EXPECT_THAT(items, ElementsAre(item("connect", SyncState::syncing, 0, 0), item("folder:INBOX", SyncState::syncing, 0, 0),
                                 item("folder:INBOX", SyncState::syncing, 20, 45),
                                 item("folder:INBOX", SyncState::syncing, 40, 45),
                                 item("folder:INBOX", SyncState::syncing, 45, 45),
                                 item("folder:Sent", SyncState::syncing, 45, 0),
                                 item("folder:Sent", SyncState::syncing, 48, 3),
                                 item("folder:Drafts", SyncState::syncing, 48, 0), item(projects, SyncState::syncing, 48, 0),
                                 item(projects, SyncState::syncing, 50, 2), item("done", SyncState::idle, 0, 0)));
  EXPECT_EQ(text_of(fmt::format("SELECT sync_state FROM accounts WHERE id = {}", account)), "idle");
  // A sent message is stored as read.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM messages WHERE folder_role = 'sent' AND is_read = 1"), 3);

  auto second = sync(c, account, {.folders = {}, .limit = 100});
  ASSERT_TRUE(second.ok()) << second.error().full_text();
  EXPECT_EQ(second->selected, 0u);
  EXPECT_EQ(second->headers, 0u);

  deliver(user, "INBOX", 46, 2);
  auto third = sync(c, account, {.folders = {"INBOX"}, .limit = 100});
  ASSERT_TRUE(third.ok()) << third.error().full_text();
  EXPECT_EQ(third->selected, 2u);
  EXPECT_EQ(third->inserted, 2u);

  ASSERT_EQ(doveadm({"mailbox", "update", "-u", user, "--uid-validity", "4242", "INBOX"}), 0);
  auto fourth = sync(c, account, {.folders = {"INBOX"}, .limit = 100});
  ASSERT_TRUE(fourth.ok()) << fourth.error().full_text();
  EXPECT_EQ(fourth->selected, 47u);  // "ALL" again, under the first-visit cap
  EXPECT_EQ(fourth->inserted, 0u);
  EXPECT_EQ(fourth->updated, 47u);
  EXPECT_EQ(int_of("SELECT uidvalidity FROM mailboxes WHERE name = 'INBOX'"), 4242);
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes WHERE name = 'INBOX'"), 47);
}

TEST_F(SyncAgainstDovecot, MoreNewMailThanTheLimitIsAllFetchedAndHistoryFillsBelow) {
  const std::string user = "sync-limit";
  deliver(user, "INBOX", 1, 3);
  auto account = make_account(user, dovecot().tls_port);
  auto c = context(user);
  auto first = sync(c, account, {.folders = {"INBOX"}, .limit = 2});
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  EXPECT_THAT(stored_uids["inbox"], ElementsAre(2u, 3u));  // first visit: the newest

  deliver(user, "INBOX", 4, 5);
  stored_uids.clear();
  auto second = sync(c, account, {.folders = {"INBOX"}, .limit = 2});
  ASSERT_TRUE(second.ok()) << second.error().full_text();
  EXPECT_EQ(second->selected, 5u);
  EXPECT_THAT(stored_uids["inbox"], ElementsAre(7u, 8u, 5u, 6u, 4u));  // newest first, none left behind
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes WHERE name = 'INBOX'"), 8);

  stored_uids.clear();
  auto history = sync(c, account, {.folders = {"INBOX"}, .limit = 10, .older = true});
  ASSERT_TRUE(history.ok()) << history.error().full_text();
  EXPECT_EQ(history->selected, 1u);  // the window 1..1 below the oldest stored UID 2
  EXPECT_THAT(stored_uids["inbox"], ElementsAre(1u));
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes WHERE name = 'INBOX'"), 8);
  auto nothing_older = sync(c, account, {.folders = {"INBOX"}, .limit = 10, .older = true});
  ASSERT_TRUE(nothing_older.ok());
  EXPECT_EQ(nothing_older->selected, 0u);
}

TEST_F(SyncAgainstDovecot, AFirstVisitCutShortIsFinishedAboveWhatItStored) {
  const std::string user = "sync-cut";
  deliver(user, "INBOX", 1, 10);
  auto account = make_account(user, dovecot().tls_port);
  auto c = context(user);
  ASSERT_TRUE(sync(c, account, {.folders = {"INBOX"}, .limit = 10}).ok());
  // What a first visit killed after its fourth message leaves: UIDs 1..4 stored, no last seen UID.
  sql("UPDATE mailboxes SET last_seen_uid = 0; DELETE FROM messages WHERE uid > 4");
  std::erase_if(known, [&](const auto& entry) {
    return int_of(fmt::format("SELECT COUNT(*) FROM messages WHERE id = {}", entry.second)) == 0;
  });
  stored_uids.clear();

  // The next run, with the small limit of a poll, fetches everything above them.
  auto next = sync(c, account, {.folders = {"INBOX"}, .limit = 2});
  ASSERT_TRUE(next.ok()) << next.error().full_text();
  EXPECT_THAT(stored_uids["inbox"], ElementsAre(9u, 10u, 7u, 8u, 5u, 6u));
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM messages"), 10);
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes WHERE name = 'INBOX'"), 10);
}

TEST_F(SyncAgainstDovecot, FailuresBeforeAndAfterTheSyncingState) {
  auto account = make_account("sync-fail", 1);  // nothing listens on port 1
  auto c = context("sync-fail");
  auto no_secret = c;
  no_secret.login_secret = [](std::int64_t, const std::string&) -> Result<imapclient::LoginSecret> {
    return Error("нет пароля");
  };
  auto refused = sync(no_secret, account, {.folders = {}, .limit = 10}, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(text_of(fmt::format("SELECT sync_state FROM accounts WHERE id = {}", account)), "idle");

  auto failed = sync(c, account, {.folders = {}, .limit = 10}, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().full_text(), StartsWith("повторное подключение после ошибки: "));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].phase, "connect");
  EXPECT_EQ(items[1].phase, "error");
  EXPECT_EQ(items[1].message, failed.error().full_text());
  EXPECT_EQ(text_of(fmt::format("SELECT last_error FROM accounts WHERE id = {}", account)), failed.error().full_text());

  EXPECT_FALSE((sync(c, 9999, {.folders = {}, .limit = 10}).ok()));
}

TEST_F(SyncAgainstDovecot, LogsInWithThePasswordOfTheSecretStore) {
  auto account = make_account("alice", dovecot().tls_port);
  secret::SecretStore secrets(data_dir(), std::make_shared<testing::FakeCredentials>());
  ASSERT_TRUE(secrets.set(account, "imap", "alice-pass").ok());
  oauth::AccountLogin logins(secrets, []() -> Result<settings::Settings> { return Error("нет настроек"); });
  auto c = context("alice");
  c.login_secret = api::imap_login_secrets(logins);
  auto run = sync(c, account, {.folders = {"INBOX"}, .limit = 10});
  ASSERT_TRUE(run.ok()) << run.error().full_text();
  EXPECT_EQ(text_of("SELECT sync_state FROM accounts WHERE email = 'alice@example.org'"), "idle");
}

// A Dovecot user's account in a fresh mail store, and a run context that files its mail through
// the store's own ingest.
struct IntoTheStore {
  testing::MailStore ms;
  std::int64_t account = 0;
  SyncContext c;

  explicit IntoTheStore(const std::string& user) {
    store::AccountConfig config;
    config.email = user + "@example.org";
    config.imap = {.host = "localhost", .port = dovecot().tls_port, .security = net::Security::tls, .username = user};
    auto id = store::insert_account(ms.store(), config, "2024-01-01T00:00:00.000Z");
    EXPECT_TRUE(id.ok());
    account = id.ok() ? *id : 0;
    c.store = &ms.store();
    c.trust = {dovecot().ca_pem};
    c.ingest = api::store_ingest(ms.store(), ms.blobs());
    c.ingest_batch = api::store_ingest_batch(ms.store(), ms.blobs());
    c.login_secret = [user](std::int64_t, const std::string&) -> Result<imapclient::LoginSecret> {
      return imapclient::LoginSecret::xoauth2(imapclient::xoauth2_initial_response(user, "tok-" + user));
    };
  }
};

TEST(SyncIntoTheStore, TheStoresIngestFilesNewMailAndKnowsItAgain) {
  const std::string user = "sync-ingest";
  deliver(user, "INBOX", 1, 3);
  IntoTheStore into(user);
  auto first = run_sync({.folders = {"INBOX"}, .limit = 10}, into.c, into.account, nullptr);
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  EXPECT_EQ(first->inserted, 3u);
  EXPECT_EQ(first->failed, 0u);
  ASSERT_EQ(doveadm({"mailbox", "update", "-u", user, "--uid-validity", "777", "INBOX"}), 0);
  auto again = run_sync({.folders = {"INBOX"}, .limit = 10}, into.c, into.account, nullptr);
  ASSERT_TRUE(again.ok()) << again.error().full_text();
  EXPECT_EQ(again->inserted, 0u);
  EXPECT_EQ(again->updated, 3u);
}

// A 16 MB plain-text letter (lines of 76 "x") is stored in one transaction far larger than the
// store's page cache. That commit once spent many minutes re-reading the log; the program's time
// limit now bounds it with room to spare.
TEST(SyncIntoTheStore, ASixteenMegabyteLetterIsStoredInOneRun) {
  const std::string user = "sync-large";
  std::string body;
  const std::string line = std::string(76, 'x') + "\r\n";
  body.reserve((16u << 20) + line.size());
  while (body.size() < (16u << 20)) body += line;
  const std::string text =
      "From: Peer <peer@example.org>\r\nTo: sync-large@example.org\r\nSubject: Large\r\n"
      "Message-ID: <large.sync-large@test>\r\nDate: Mon, 5 Feb 2024 11:00:00 +0300\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
  save_message(user, "INBOX", text);
  IntoTheStore into(user);
  auto run = run_sync({.folders = {"INBOX"}, .limit = 10}, into.c, into.account, nullptr);
  ASSERT_TRUE(run.ok()) << run.error().full_text();
  EXPECT_EQ(run->inserted, 1u);
  EXPECT_EQ(run->failed, 0u);
  auto db = into.ms.store().lock();
  auto row = db->prepare("SELECT raw_hash, length(body_text) FROM messages");
  ASSERT_TRUE(row.ok());
  ASSERT_TRUE(*row->step());
  EXPECT_GE(row->column_int(1), static_cast<std::int64_t>(15u << 20));
  auto raw = into.ms.blobs().read(row->column_text(0));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->size(), text.size());
}

// Runs of a Dovecot user's INBOX against the store in `dir`, each in a child process that opens the
// store itself and files mail through the store's own ingest, one body batch per transaction. A
// run given `kill_after` dies as a killed program does (nothing closed, no cursor moved after it)
// once that many messages are committed.
class KilledRuns {
 public:
  static constexpr int kKilled = 9;

  explicit KilledRuns(const std::string& user) : user_(user) {
    std::filesystem::create_directories(dir_.path() / "blobs");
    auto store = store::Store::open(dir_.path(), testing::kTestKey);
    EXPECT_TRUE(store.ok());
    if (!store.ok()) return;
    store::AccountConfig config;
    config.email = user + "@example.org";
    config.imap = {.host = "localhost", .port = dovecot().tls_port, .security = net::Security::tls, .username = user};
    auto id = store::insert_account(*store, config, "2024-01-01T00:00:00.000Z");
    EXPECT_TRUE(id.ok());
    account_ = id.ok() ? *id : 0;
  }

  testing::ChildEnd run(SyncOptions options, std::optional<std::size_t> kill_after = std::nullopt) {
    return testing::run_in_child([&] {
      auto store = store::Store::open(dir_.path(), testing::kTestKey);
      auto blobs = blob::BlobStore::create(dir_.path(), testing::kTestKey);
      if (!store.ok() || !blobs.ok()) return 1;
      SyncContext c;
      c.store = &*store;
      c.trust = {dovecot().ca_pem};
      c.store_group_batches = 1;
      const std::string user = user_;
      c.login_secret = [user](std::int64_t, const std::string&) -> Result<imapclient::LoginSecret> {
        return imapclient::LoginSecret::xoauth2(imapclient::xoauth2_initial_response(user, "tok-" + user));
      };
      IngestBatchFn ingest = api::store_ingest_batch(*store, *blobs);
      std::size_t stored = 0;
      c.ingest_batch = [&](std::vector<ingest::IngestInput>&& batch) {
        auto done = ingest(std::move(batch));
        stored += done.size();
        if (kill_after && stored >= *kill_after) testing::end_child_now(kKilled);
        return done;
      };
      auto stats = run_sync(std::move(options), c, account_, nullptr);
      return stats.ok() ? 0 : 2;
    });
  }

  std::int64_t int_of(const std::string& query) {
    auto store = store::Store::open(dir_.path(), testing::kTestKey);
    if (!store.ok()) return -1;
    return store->lock()->query_int(query).value_or(-1);
  }

  // `what` (an aggregate) over the stored INBOX messages.
  std::int64_t inbox(const char* what) {
    return int_of(fmt::format("SELECT {} FROM messages m JOIN mailboxes b ON b.id = m.mailbox_id "
                              "WHERE b.name = 'INBOX'", what));
  }

 private:
  std::string user_;
  testing::TempDir dir_;
  std::int64_t account_ = 0;
};

// A first synchronisation killed twice, each time in another window (the second time by a poll
// with a smaller limit, which fetches newest first): later runs fill every hole, each message is
// stored once, and the history below the first visit's selection still loads.
TEST(SyncKilled, AFirstSyncKilledTwiceInDifferentWindowsLeavesNoHole) {
  const std::string user = "sync-killed";
  deliver(user, "INBOX", 1, 100);
  KilledRuns runs(user);
  const SyncOptions first{.folders = {"INBOX"}, .limit = 80};  // the newest 80: UIDs 21..100
  const SyncOptions poll{.folders = {"INBOX"}, .limit = 20};
  const auto killed = testing::ChildEnd::exited(KilledRuns::kKilled);
  ASSERT_EQ(runs.run(first, 20), killed);  // 21..40 stored
  EXPECT_EQ(runs.inbox("count(*)"), 20);
  ASSERT_EQ(runs.run(poll, 20), killed);  // the newest window, 81..100, stored
  EXPECT_EQ(runs.inbox("count(*)"), 40);
  ASSERT_EQ(runs.run(poll), testing::ChildEnd::exited(0));
  EXPECT_EQ(runs.inbox("count(*)"), 80);
  EXPECT_EQ(runs.inbox("count(DISTINCT uid)"), 80);
  EXPECT_EQ(runs.inbox("min(uid)"), 21);
  EXPECT_EQ(runs.int_of("SELECT last_seen_uid FROM mailboxes WHERE name = 'INBOX'"), 100);
  ASSERT_EQ(runs.run({.folders = {"INBOX"}, .limit = 300, .older = true}), testing::ChildEnd::exited(0));
  EXPECT_EQ(runs.inbox("count(DISTINCT uid)"), 100);
  EXPECT_EQ(runs.inbox("count(*)"), 100);
}

// A history load killed partway keeps what it stored joined to the letters above it (it stores its
// window from the newest letters down), so the next load goes on below them and fills the window.
TEST(SyncKilled, AHistoryLoadKilledPartwayLeavesNoHole) {
  const std::string user = "history-killed";
  deliver(user, "INBOX", 1, 100);
  KilledRuns runs(user);
  ASSERT_EQ(runs.run({.folders = {"INBOX"}, .limit = 20}), testing::ChildEnd::exited(0));  // 81..100
  const SyncOptions history{.folders = {"INBOX"}, .limit = 80, .older = true};              // the window 1..80
  ASSERT_EQ(runs.run(history, 40), testing::ChildEnd::exited(KilledRuns::kKilled));
  EXPECT_EQ(runs.inbox("count(*)"), 60);
  EXPECT_EQ(runs.inbox("min(uid)"), 41);
  ASSERT_EQ(runs.run(history), testing::ChildEnd::exited(0));
  EXPECT_EQ(runs.inbox("count(DISTINCT uid)"), 100);
  EXPECT_EQ(runs.inbox("count(*)"), 100);
}

// A letter of a history window that failed to arrive, in a load killed before it could count the
// failure, lies above every later window (they start below the oldest stored letter): it must still
// be asked for by the next loads until it is stored or its attempts are spent.
TEST(SyncKilled, ALetterAHistoryLoadKilledPartwayDidNotGetIsAskedForAgain) {
  const std::string user = "history-killed-refused";
  deliver(user, "INBOX", 1, 100);
  KilledRuns runs(user);
  ASSERT_EQ(runs.run({.folders = {"INBOX"}, .limit = 20}), testing::ChildEnd::exited(0));  // 81..100
  const std::string refused_id = "<m75." + user + "@test>";
  make_readable(inbox_file_of(user, refused_id), false);
  const SyncOptions history{.folders = {"INBOX"}, .limit = 80, .older = true};  // the window 1..80
  ASSERT_EQ(runs.run(history, 40), testing::ChildEnd::exited(KilledRuns::kKilled));
  ASSERT_LT(runs.inbox("min(uid)"), 75);
  EXPECT_EQ(runs.int_of("SELECT count(*) FROM messages WHERE message_id_hdr = '" + refused_id + "'"), 0);
  const std::filesystem::path refused = inbox_file_of(user, refused_id);
  ASSERT_FALSE(refused.empty());
  make_readable(refused, true);
  ASSERT_EQ(runs.run(history), testing::ChildEnd::exited(0));
  EXPECT_EQ(runs.int_of("SELECT count(*) FROM messages WHERE message_id_hdr = '" + refused_id + "'"), 1);
  EXPECT_EQ(runs.inbox("count(DISTINCT uid)"), 100);
  EXPECT_EQ(runs.inbox("count(*)"), 100);
}

TEST(SyncIntoTheStore, BlobsWrittenDuringTheRunBelongToTheirMessagesAndOneThatCannotBeWrittenFailsAlone) {
  const std::string user = "sync-blobs";
  std::vector<std::string> sent;
  for (int i = 1; i <= 4; ++i) sent.push_back(generated_message(user, i));
  sent.push_back(
      "From: Peer 5 <peer5@example.org>\r\nTo: sync-blobs@example.org\r\nSubject: Отчёт\r\n"
      "Message-ID: <m5.sync-blobs@test>\r\nDate: Mon, 5 Feb 2024 11:00:00 +0300\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      "Отчёт во вложении\r\n--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"report.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "AAECAwQFBgc=\r\n--b--\r\n");
  for (const std::string& text : sent) save_message(user, "INBOX", text);

  IntoTheStore into(user);
  testing::MailStore& ms = into.ms;
  into.c.blobs = &ms.blobs();
  // A file where the second message's blob folder belongs: only that message cannot be stored.
  const std::string blocked = util::sha256_hex(sent[1]);
  std::filesystem::create_directories(ms.blobs().root() / blocked.substr(0, 2));
  std::ofstream(ms.blobs().root() / blocked.substr(0, 2) / blocked.substr(2, 2)) << "not a folder";

  log::CaptureSink logs;
  auto run = run_sync({.folders = {"INBOX"}, .limit = 10}, into.c, into.account, nullptr);
  ASSERT_TRUE(run.ok()) << run.error().full_text();
  EXPECT_EQ(run->inserted, 4u);
  EXPECT_EQ(run->failed, 1u);
  EXPECT_NE(logs.text().find("ошибка сохранения письма"), std::string::npos);

  auto db = ms.store().lock();
  auto rows = db->prepare("SELECT message_id_hdr, raw_hash, size_bytes FROM messages ORDER BY uid");
  ASSERT_TRUE(rows.ok());
  std::set<std::string> stored;
  while (*rows->step()) {
    const std::string mid = rows->column_text(0);
    stored.insert(mid);
    const int n = mid[2] - '0';
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 5);
    auto raw = ms.blobs().read(rows->column_text(1));
    ASSERT_TRUE(raw.ok()) << mid;
    EXPECT_EQ(*raw, sent[n - 1]) << mid;
    EXPECT_EQ(rows->column_int(2), static_cast<std::int64_t>(sent[n - 1].size())) << mid;
  }
  EXPECT_EQ(stored, (std::set<std::string>{"<m1.sync-blobs@test>", "<m3.sync-blobs@test>", "<m4.sync-blobs@test>",
                                           "<m5.sync-blobs@test>"}));
  auto attachment = db->prepare("SELECT blob_hash, size_bytes FROM attachments");
  ASSERT_TRUE(attachment.ok());
  ASSERT_TRUE(*attachment->step());
  auto data = ms.blobs().read(attachment->column_text(0));
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8));
  EXPECT_EQ(attachment->column_int(1), 8);
}

// Dovecot keeps a letter larger than the reader takes whole (64 MiB); the header pass gives its
// size, so the first run skips it without fetching it and reports it. The later runs fetch
// nothing again, and the rest of its folder and the other folders are stored.
TEST(SyncIntoTheStore, ALetterTooLargeToReadIsSkippedOnceAndReportedWhileTheRestIsStored) {
  const std::string user = "sync-too-large";
  deliver(user, "INBOX", 1, 2);
  {
    std::string huge =
        "From: Peer <peer@example.org>\r\nTo: sync-too-large@example.org\r\nSubject: Огромное\r\n"
        "Message-ID: <huge.sync-too-large@test>\r\nDate: Mon, 5 Feb 2024 11:00:00 +0300\r\n"
        "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    const std::string line = std::string(76, 'x') + "\r\n";
    huge.reserve(kMaxMessageBytes + huge.size() + line.size());
    while (huge.size() <= kMaxMessageBytes) huge += line;
    save_message(user, "INBOX", huge);
  }
  deliver(user, "INBOX", 4, 2);
  deliver(user, "Sent", 100, 2);
  IntoTheStore into(user);
  log::CaptureSink logs;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    auto stats = run_sync({.folders = {}, .limit = 100}, into.c, into.account, nullptr);
    ASSERT_TRUE(stats.ok()) << stats.error().full_text();
    EXPECT_EQ(stats->selected, run == 1 ? 7u : 0u);
    EXPECT_EQ(stats->headers, run == 1 ? 7u : 0u);
    EXPECT_EQ(stats->inserted, run == 1 ? 6u : 0u);
    EXPECT_EQ(stats->updated, 0u);
    EXPECT_EQ(stats->failed, 0u);
    EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM accounts WHERE sync_state = 'idle'"), 1);
    if (run == 1) {
      EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM accounts WHERE last_error = 'не удалось загрузить 1 письмо'"), 1);
    }
  }
  EXPECT_NE(logs.text().find("письма пропущены после неудачных попыток folder=INBOX count=1 uids=3"),
            std::string::npos);
  EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM messages WHERE folder_role = 'inbox'"), 4);
  EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM messages WHERE folder_role = 'sent'"), 2);
  EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM messages WHERE message_id_hdr LIKE '%huge%'"), 0);
  EXPECT_EQ(into.ms.query_int("SELECT last_seen_uid FROM mailboxes WHERE name = 'INBOX'"), 5);
}

// A message whose store step fails (a full disk, say) keeps the cursor below it while the rest of
// its batch is stored; the next run fetches and stores it alone: its neighbours above it are
// stored already, and are neither fetched nor stored twice.
TEST(SyncIntoTheStore, AMessageTheStoreFailedIsStoredByTheNextRun) {
  const std::string user = "sync-store-fails";
  deliver(user, "INBOX", 1, 5);
  IntoTheStore into(user);
  const IngestBatchFn store_batch = into.c.ingest_batch;
  bool failing = true;
  into.c.ingest_batch = [&](std::vector<ingest::IngestInput>&& batch) {
    std::optional<std::size_t> failed_at;
    std::vector<ingest::IngestInput> rest;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (failing && batch[i].uid == 3) failed_at = i;
      else rest.push_back(std::move(batch[i]));
    }
    std::vector<Result<Stored>> out = store_batch(std::move(rest));
    if (failed_at) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(*failed_at),
                 Result<Stored>(Error(ErrorKind::io, "нет места на диске")));
    }
    return out;
  };
  const std::string third = "SELECT COUNT(*) FROM messages WHERE message_id_hdr = '<m3.sync-store-fails@test>'";

  auto first = run_sync({.folders = {"INBOX"}, .limit = 10}, into.c, into.account, nullptr);
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  EXPECT_EQ(first->inserted, 4u);
  EXPECT_EQ(first->failed, 1u);
  EXPECT_EQ(into.ms.query_int(third), 0);
  EXPECT_EQ(into.ms.query_int("SELECT last_seen_uid FROM mailboxes WHERE name = 'INBOX'"), 2);

  failing = false;
  auto second = run_sync({.folders = {"INBOX"}, .limit = 10}, into.c, into.account, nullptr);
  ASSERT_TRUE(second.ok()) << second.error().full_text();
  EXPECT_EQ(second->selected, 1u);
  EXPECT_EQ(second->inserted, 1u);
  EXPECT_EQ(second->updated, 0u);
  EXPECT_EQ(second->failed, 0u);
  EXPECT_EQ(into.ms.query_int(third), 1);
  EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM messages"), 5);
  EXPECT_EQ(into.ms.query_int("SELECT last_seen_uid FROM mailboxes WHERE name = 'INBOX'"), 5);

  auto third_run = run_sync({.folders = {"INBOX"}, .limit = 10}, into.c, into.account, nullptr);
  ASSERT_TRUE(third_run.ok()) << third_run.error().full_text();
  EXPECT_EQ(third_run->selected, 0u);
}

// A message file Dovecot cannot read makes it end the connection on any batch holding it, header
// or body. The batch is narrowed on new connections: its neighbours and the other folders are stored in the
// first run, the message is tried in three runs, then skipped and reported.
TEST(SyncIntoTheStore, AMessageTheServerCannotReadHoldsBackNeitherItsFolderNorTheNextOnes) {
  const std::string user = "sync-unreadable";
  deliver(user, "INBOX", 1, 5);
  deliver(user, "Sent", 100, 2);
  const std::filesystem::path unreadable = inbox_file_of(user, "<m3.sync-unreadable@test>");
  ASSERT_FALSE(unreadable.empty());
  make_readable(unreadable, false);
  IntoTheStore into(user);
  log::CaptureSink logs;
  const std::vector<std::int64_t> cursors{2, 2, 5, 5};
  for (std::size_t run = 0; run < cursors.size(); ++run) {
    SCOPED_TRACE(run + 1);
    auto stats = run_sync({.folders = {}, .limit = 100}, into.c, into.account, nullptr);
    ASSERT_TRUE(stats.ok()) << stats.error().full_text();
    EXPECT_EQ(stats->inserted, run == 0 ? 6u : 0u);
    EXPECT_EQ(stats->failed, 0u);
    EXPECT_EQ(into.ms.query_int("SELECT last_seen_uid FROM mailboxes WHERE name = 'INBOX'"), cursors[run]);
    EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM accounts WHERE sync_state = 'idle'"), 1);
    if (run == 2) {
      EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM accounts WHERE last_error = 'не удалось загрузить 1 письмо'"), 1);
    }
  }
  // Its header comes from Dovecot's cache; the body pass is the one that narrows.
  EXPECT_NE(logs.text().find("тело письма не получено folder=INBOX error=UID FETCH тела 3 не удался"), std::string::npos);
  EXPECT_NE(logs.text().find("письма пропущены после неудачных попыток folder=INBOX count=1 uids=3"),
            std::string::npos);
  EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM messages WHERE folder_role = 'inbox'"), 4);
  EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM messages WHERE folder_role = 'sent'"), 2);
  EXPECT_EQ(into.ms.query_int("SELECT COUNT(*) FROM messages WHERE message_id_hdr = '<m3.sync-unreadable@test>'"), 0);
  const std::filesystem::path renamed = inbox_file_of(user, "<m3.sync-unreadable@test>");
  ASSERT_FALSE(renamed.empty());
  make_readable(renamed, true);
}

// The watcher's host for one Dovecot user: a delivery must raise exactly one event.
struct DovecotHost : WatcherHost {
  std::string user;
  std::atomic<int> events{0};
  Result<std::vector<std::int64_t>> account_ids() override { return std::vector<std::int64_t>{1}; }
  Result<ImapLogin> imap_login(std::int64_t) override {
    return ImapLogin{{.host = "localhost", .port = dovecot().tls_port, .security = net::Security::tls, .username = user},
                     imapclient::LoginSecret::xoauth2(imapclient::xoauth2_initial_response(user, "tok-" + user))};
  }
  void emit_mail_arrived(std::int64_t) override { ++events; }
};

TEST(IdleAgainstDovecot, ADeliveryRaisesOneMailArrived) {
  DovecotHost host;
  host.user = "idle-watch";
  deliver(host.user, "INBOX", 1, 1);
  WatcherRegistry registry;
  auto flag = registry.begin(1);
  ASSERT_TRUE(flag);
  WatcherOptions options;
  options.trust = {dovecot().ca_pem};
  options.idle.wait = Millis(300);
  log::CaptureSink logs;
  asio::io_context io;
  asio::co_spawn(io, idle_watcher(host, *flag, registry, 1, options), asio::detached);
  std::thread runner([&io] { io.run(); });
  auto wait_for = [](auto done) {
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  EXPECT_TRUE(wait_for([&] { return logs.text().find("IMAP IDLE: следим за INBOX") != std::string::npos; }));
  deliver(host.user, "INBOX", 2, 1);
  EXPECT_TRUE(wait_for([&] { return host.events.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a second event would come by now
  EXPECT_EQ(host.events.load(), 1);
  registry.stop(1);
  EXPECT_TRUE(wait_for([&] { return !registry.is_watching(1); }));
  io.stop();
  runner.join();
  EXPECT_EQ(registry.stop_flag(1), nullptr);
}

// A server that never answers a FETCH costs one time limit per batch, never one per half of it:
// a header batch that runs out of time ends the folder's pass (nothing of it is stored, the
// cursor stays), a body batch that does is skipped and the next one gets a new connection.
TEST_F(SyncAgainstDovecot, AFetchNeverAnsweredCostsOneTimeLimitPerBatch) {
  constexpr Millis kLimit{2000};
  auto opening = [](std::vector<FakePeer::Step> rest) {
    std::vector<FakePeer::Step> steps{FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"),
                                      FakePeer::send("a1 OK in\r\n"), FakePeer::expect("a2 SELECT \"INBOX\""),
                                      FakePeer::send("* OK [UIDVALIDITY 7] ok\r\na2 OK done\r\n")};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
  };
  auto uids = [](int from, int to, const char* separator) {
    std::string out;
    for (int uid = from; uid <= to; ++uid) out += (uid == from ? "" : separator) + std::to_string(uid);
    return out;
  };
  std::string headers;
  for (int uid = 1; uid <= 45; ++uid) headers += fmt::format("* {} FETCH (UID {} RFC822.SIZE 90 FLAGS ())\r\n", uid, uid);
  std::string last_bodies;
  for (int uid = 41; uid <= 45; ++uid) {
    std::string raw = fmt::format("Message-ID: <t{}@test>\r\nFrom: a@example.org\r\nSubject: s\r\n\r\nbody\r\n", uid);
    last_bodies += fmt::format("* {} FETCH (UID {} BODY[] {{{}}}\r\n{})\r\n", uid, uid, raw.size(), raw);
  }
  struct Case {
    const char* name;
    std::vector<std::vector<FakePeer::Step>> connections;
    int limits;  // time limits the run waits out
    std::size_t stored;
    const char* logged;
  };
  const Case cases[] = {
      {"header batch",
       {opening({FakePeer::expect("a3 UID SEARCH ALL"), FakePeer::send("* SEARCH " + uids(1, 45, " ") + "\r\na3 OK\r\n"),
                 FakePeer::expect("a4 UID FETCH " + uids(1, 45, ",") + " (UID RFC822.SIZE"), FakePeer::silence()})},
       1, 0, "папка пропущена folder=INBOX error=таймаут чтения заголовков 1,2,3"},
      {"body batches",
       {opening({FakePeer::expect("a3 UID SEARCH ALL"), FakePeer::send("* SEARCH " + uids(1, 45, " ") + "\r\na3 OK\r\n"),
                 FakePeer::expect("a4 UID FETCH " + uids(1, 45, ",") + " (UID RFC822.SIZE"),
                 FakePeer::send(headers + "a4 OK\r\n"), FakePeer::expect("a5 UID FETCH " + uids(1, 20, ",") + " (UID BODY"),
                 FakePeer::silence()}),
        opening({FakePeer::expect("a3 UID FETCH " + uids(21, 40, ",") + " (UID BODY"), FakePeer::silence()}),
        opening({FakePeer::expect("a3 UID FETCH " + uids(41, 45, ",") + " (UID BODY"),
                 FakePeer::send(last_bodies + "a3 OK\r\n"), FakePeer::expect("a4 LOGOUT"),
                 FakePeer::send("* BYE\r\na4 OK\r\n")})},
       2, 5, "не удалось загрузить тела писем, продолжаю folder=INBOX count=20 error=таймаут чтения тела 21,22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer(c.connections,
                  {.tls = true, .cert_pem = dovecot().file("server-cert.pem"), .key_pem = dovecot().file("server-key.pem")});
    const std::int64_t account = make_account(std::string("silent-") + (c.limits == 1 ? "h" : "b"), peer.port());
    SyncContext context = this->context("silent");
    context.login_secret = [](std::int64_t, const std::string&) -> Result<imapclient::LoginSecret> {
      return imapclient::LoginSecret::password("pw");
    };
    context.timeouts.header_batch = kLimit;
    context.timeouts.body_batch = kLimit;
    context.timeouts.logout = Millis(500);
    stored_uids.clear();
    log::CaptureSink logs;
    const auto started = std::chrono::steady_clock::now();
    auto stats = sync(context, account, {.folders = {"INBOX"}, .limit = 100});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(stats.ok()) << stats.error().full_text();
    EXPECT_THAT(peer.mismatches(), ElementsAre());
    EXPECT_EQ(peer.connections(), static_cast<int>(c.connections.size()));
    EXPECT_GE(took, c.limits * kLimit);
    EXPECT_LT(took, (c.limits + 1) * kLimit) << std::chrono::duration_cast<Millis>(took).count() << " ms";
    EXPECT_EQ(stored_uids["inbox"].size(), c.stored);
    EXPECT_NE(logs.text().find(c.logged), std::string::npos) << logs.text();
    EXPECT_EQ(int_of(fmt::format("SELECT COALESCE(MAX(last_seen_uid), 0) FROM mailboxes WHERE account_id = {}", account)), 0);
  }
}

// News that came in the same read from the socket as IDLE's go-ahead is already inside the TLS
// layer: the wait must not sit on the socket for it until the next renewal.
TEST(IdleOverTls, NewsReadTogetherWithTheGoAheadIsSeenAtOnce) {
  struct Case {
    const char* name;
    FakePeer::Step go_ahead;
  };
  const Case cases[] = {
      {"one record", FakePeer::send("+ idling\r\n* 2 EXISTS\r\n")},
      {"two records in one segment", FakePeer::send_apart({"+ idling\r\n", "* 2 EXISTS\r\n"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer({FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
                   FakePeer::expect("a2 CAPABILITY"), FakePeer::send("* CAPABILITY IMAP4rev1 IDLE\r\na2 OK\r\n"),
                   FakePeer::expect("a3 SELECT"), FakePeer::send("* 1 EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\na3 OK done\r\n"),
                   FakePeer::expect("a4 IDLE"), c.go_ahead, FakePeer::expect("DONE"), FakePeer::send("a4 OK\r\n"),
                   FakePeer::expect("a5 LOGOUT"), FakePeer::send("* BYE\r\na5 OK\r\n")},
                  {.tls = true, .cert_pem = dovecot().file("server-cert.pem"), .key_pem = dovecot().file("server-key.pem")});
    const imapclient::IdleLimits limits{.command = Millis(5000), .wait = Millis(20'000), .logout = Millis(2000)};
    std::atomic<bool> stop{false};
    int events = 0;
    auto started = std::chrono::steady_clock::now();
    // Built outside the coroutine: GCC 12 mishandles braced temporaries in a co_await's arguments.
    const net::ServerConfig server{.host = "localhost", .port = peer.port(), .security = net::Security::tls, .username = "me"};
    const net::TrustOptions trust{dovecot().ca_pem};
    auto outcome = run_async([&]() -> asio::awaitable<std::string> {
      auto session = co_await imapclient::imap_connect(server, imapclient::LoginSecret::password("pw"), default_timeouts(), trust);
      if (!session.ok()) co_return session.error().full_text();
      std::function<void()> on_mail = [&] { ++events, stop = true; };
      auto watched = co_await imapclient::watch_inbox(*session.value(), stop, on_mail, "localhost", limits);
      co_return watched.ok() ? "ok" : watched.error().full_text();
    }());
    EXPECT_EQ(outcome, "ok");
    EXPECT_EQ(events, 1);
    EXPECT_THAT(peer.mismatches(), ElementsAre());
    // Well before the wait of 20 s would have ended by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace wrenpost::sync
