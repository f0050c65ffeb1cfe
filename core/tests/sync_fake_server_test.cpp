// Faults no real server produces on demand, against a scripted peer: a body batch the server
// refuses, and the IDLE conversation's edges (no IDLE, EXPUNGE, repeated or bursting counts,
// EXISTS while leaving IDLE, a server that ends every IDLE at once).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "api/sync_bridge.h"
#include "store/accounts.h"
#include "store/mailboxes.h"
#include "support/fake_peer.h"
#include "support/run_async.h"
#include "support/small_filesystem.h"
#include "support/store_fixture.h"
#include "support/test_key.h"
#include "sync/account_sync.h"
#include "sync/fetch_and_store.h"
#include "sync/idle_watcher.h"
#include "util/log.h"

namespace wrenpost::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakePeer;
using testing::run_async;

// run_async needs a default-constructible value.
Result<SyncStats> run_sync(SyncOptions options, const SyncContext& context, std::int64_t account, ProgressSender progress) {
  auto out = run_async([&]() -> asio::awaitable<std::optional<Result<SyncStats>>> {
    co_return co_await sync_account_folders(std::move(options), context, account, std::move(progress));
  }());
  return std::move(*out);
}

std::string uid_list(int from, int to, const char* sep) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (out.empty() ? "" : sep) + std::to_string(i);
  return out;
}

std::string bodies(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    std::string raw = fmt::format("Message-ID: <f{}@test>\r\nFrom: a@example.org\r\nSubject: s{}\r\n\r\nbody\r\n", i, i);
    out += fmt::format("* {} FETCH (UID {} BODY[] {{{}}}\r\n{})\r\n", i, i, raw.size(), raw);
  }
  return out;
}

class SyncFakeServer : public testing::StoreTest {
 protected:
  // An account whose IMAP server is the scripted peer on `port`.
  Result<std::int64_t> add_peer_account(std::uint16_t port, const std::string& email = "me@example.org") {
    store::AccountConfig config;
    config.email = email;
    config.imap = {.host = "127.0.0.1", .port = port, .security = net::Security::plain, .username = "me"};
    return store::insert_account(store(), config, "2024-01-01T00:00:00.000Z");
  }

  // A context over this store that logs in with a password and takes every message as stored.
  SyncContext password_context() {
    SyncContext c;
    c.store = &store();
    c.login_secret = [](std::int64_t, const std::string&) -> Result<imapclient::LoginSecret> {
      return imapclient::LoginSecret::password("pw");
    };
    c.ingest = [](const ingest::IngestInput&) -> Result<Stored> { return Stored::inserted; };
    return c;
  }

  // An ingest step that notes each stored UID in `stored`.
  static IngestFn recording_into(std::vector<std::uint32_t>& stored) {
    return [&stored](const ingest::IngestInput& m) -> Result<Stored> {
      stored.push_back(*m.uid);
      return Stored::inserted;
    };
  }
  // The same, with a message row for each: what a run finds stored is what it need not fetch again,
  // and history windows lie below the oldest stored UID.
  IngestFn storing_rows(std::vector<std::uint32_t>& stored) {
    return [this, &stored](const ingest::IngestInput& m) -> Result<Stored> {
      stored.push_back(*m.uid);
      add_message({.account_id = m.account_id, .mailbox_id = m.mailbox_id, .uid = m.uid, .uidvalidity = m.uidvalidity});
      return Stored::inserted;
    };
  }
  // Syncs INBOX four times over `script`, in which UID 4 of 1-5 never arrives: the first run stores
  // 1, 2, 3 and 5 (its counts go to `first_run`), the cursor stays before 4 for two runs, the third
  // passes it and reports the skipped message, the fourth finds nothing new.
  void expect_uid_4_narrowed_and_skipped(std::vector<std::vector<FakePeer::Step>> script, SyncStats& first_run) {
    FakePeer peer(script);
    auto account = add_peer_account(peer.port());
    ASSERT_TRUE(account.ok());
    SyncContext c = password_context();
    std::vector<std::uint32_t> stored;
    c.ingest = recording_into(stored);
    log::CaptureSink logs;
    const std::vector<std::int64_t> cursors{3, 3, 5, 5};
    for (std::size_t run = 0; run < cursors.size(); ++run) {
      SCOPED_TRACE(run + 1);
      auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, nullptr);
      ASSERT_TRUE(stats.ok()) << stats.error().full_text();
      EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), cursors[run]);
      EXPECT_EQ(text_of("SELECT sync_state FROM accounts"), "idle");
      if (run == 0) {
        EXPECT_THAT(stored, ::testing::UnorderedElementsAre(1u, 2u, 3u, 5u));
        first_run = *stats;
      }
      if (run == 2) {
        EXPECT_EQ(text_of("SELECT last_error FROM accounts"), "не удалось загрузить 1 письмо");
      }
    }
    EXPECT_THAT(peer.mismatches(), ElementsAre());
    EXPECT_EQ(stored.size(), 6u);
    EXPECT_THAT(logs.text(), HasSubstr("письма пропущены после неудачных попыток folder=INBOX count=1 uids=4"));
  }
};

// UID 21 is refused in every set that holds it: its batch 21..40 is asked again in halves on the
// same connection (a NO leaves it open), so 22..40 are stored in the first run and 21 alone stays
// below the cursor, is tried in three runs, then skipped and reported.
TEST_F(SyncFakeServer, ARefusedBodyBatchIsSkippedAndTheCursorStaysBelowIt) {
  auto headers = [](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) {
      out += fmt::format("* {} FETCH (UID {} FLAGS ({}) INTERNALDATE \"05-Feb-2024 10:00:00 +0000\")\r\n", i, i,
                         i == 1 ? "\\Seen" : "");
    }
    return out;
  };
  auto ask = [](std::vector<FakePeer::Step>& steps, int& tag, const std::string& command, const std::string& answer) {
    steps.push_back(FakePeer::expect(fmt::format("a{} {}", tag, command)));
    // "NO" refuses the command; anything else is its answers, then OK.
    steps.push_back(FakePeer::send(answer == "NO" ? fmt::format("a{} NO try later\r\n", tag)
                                                  : answer + fmt::format("a{} OK\r\n", tag)));
    ++tag;
  };
  // One run from `first` on: its batch 21..40 narrowed to the refused 21, then 41..45.
  auto run_from = [&](int first, const std::string& search) {
    std::vector<FakePeer::Step> steps{
        FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
        FakePeer::expect("a2 SELECT \"INBOX\""),
        FakePeer::send("* 45 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\na2 OK [READ-WRITE] done\r\n"),
        FakePeer::expect("a3 UID SEARCH " + search), FakePeer::send("* SEARCH " + uid_list(first, 45, " ") + "\r\na3 OK\r\n")};
    int tag = 4;
    ask(steps, tag, "UID FETCH " + uid_list(first, 45, ",") + " (UID RFC822.SIZE FLAGS INTERNALDATE BODY.PEEK[HEADER])",
        headers(first, 45));
    if (first == 1) ask(steps, tag, "UID FETCH " + uid_list(1, 20, ",") + " (UID BODY.PEEK[])", bodies(1, 20));
    for (auto [from, to] : {std::pair{21, 40}, {21, 30}, {21, 25}, {21, 22}, {21, 21}}) {
      ask(steps, tag, "UID FETCH " + uid_list(from, to, ",") + " (UID BODY.PEEK[])", "NO");
    }
    for (auto [from, to] : {std::pair{22, 22}, {23, 25}, {26, 30}, {31, 40}, {41, 45}}) {
      ask(steps, tag, "UID FETCH " + uid_list(from, to, ",") + " (UID BODY.PEEK[])", bodies(from, to));
    }
    steps.push_back(FakePeer::expect(fmt::format("a{} LOGOUT", tag)));
    steps.push_back(FakePeer::send(fmt::format("* BYE\r\na{} OK\r\n", tag)));
    steps.push_back(FakePeer::close());
    return steps;
  };
  FakePeer peer(std::vector<std::vector<FakePeer::Step>>{
      run_from(1, "ALL"), run_from(21, "UID 21:*"), run_from(21, "UID 21:*"),
      // The cursor has passed UID 21: nothing is fetched again.
      {FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
       FakePeer::expect("a2 SELECT \"INBOX\""), FakePeer::send("* OK [UIDVALIDITY 7] ok\r\na2 OK done\r\n"),
       FakePeer::expect("a3 UID SEARCH UID 46:*"), FakePeer::send("* SEARCH\r\na3 OK\r\n"),
       FakePeer::expect("a4 LOGOUT"), FakePeer::send("* BYE\r\na4 OK\r\n"), FakePeer::close()},
  });
  auto account = add_peer_account(peer.port());
  ASSERT_TRUE(account.ok());

  SyncContext c = password_context();
  std::vector<std::uint32_t> stored;
  std::vector<bool> read;
  c.ingest = [&](const ingest::IngestInput& m) -> Result<Stored> {
    stored.push_back(*m.uid);
    read.push_back(m.is_read);
    return Stored::inserted;
  };
  std::vector<SyncProgress> items;
  log::CaptureSink logs;
  auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account,
                         [&](SyncProgress p) { items.push_back(std::move(p)); });
  ASSERT_TRUE(stats.ok()) << stats.error().full_text();
  EXPECT_EQ(stats->headers, 45u);
  EXPECT_EQ(stats->inserted, 44u);
  ASSERT_EQ(stored.size(), 44u);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), 21u), 0);
  EXPECT_TRUE(read[0]);
  EXPECT_FALSE(read[1]);
  EXPECT_THAT(logs.text(), HasSubstr("не удалось загрузить тела писем, спрашиваю по частям"));
  EXPECT_THAT(logs.text(), HasSubstr("тело письма не получено"));
  // One item per fetched batch, the refused one counting what it stored.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[2].done, 20u);
  EXPECT_EQ(items[3].done, 39u);
  EXPECT_EQ(items[4].done, 44u);
  EXPECT_EQ(items[4].total, 45u);
  // The next run asks again from UID 21 on.
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), 20);

  const std::vector<std::int64_t> cursors{20, 45, 45};
  for (std::size_t run = 0; run < cursors.size(); ++run) {
    SCOPED_TRACE(run + 2);
    auto again = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, nullptr);
    ASSERT_TRUE(again.ok()) << again.error().full_text();
    EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), cursors[run]);
    if (run == 1) {
      EXPECT_EQ(text_of("SELECT last_error FROM accounts"), "не удалось загрузить 1 письмо");
    }
  }
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  EXPECT_EQ(std::count(stored.begin(), stored.end(), 21u), 0);
  EXPECT_THAT(logs.text(), HasSubstr("письма пропущены после неудачных попыток folder=INBOX count=1 uids=21"));
}

// Bodies are fetched while earlier batches are parsed and stored: a stop asked while the first
// batch is stored still lets the batches already fetched in, fetches no more, and the cursor
// stays below the ones left out.
TEST_F(SyncFakeServer, AStopDuringTheBodyPassKeepsWhatWasFetchedAndTheCursorBelowTheRest) {
  std::string headers;
  for (int i = 1; i <= 65; ++i) headers += fmt::format("* {} FETCH (UID {} FLAGS ())\r\n", i, i);
  FakePeer peer({FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
                 FakePeer::expect("a2 SELECT"), FakePeer::send("* OK [UIDVALIDITY 9] ok\r\na2 OK done\r\n"),
                 FakePeer::expect("a3 UID SEARCH ALL"), FakePeer::send("* SEARCH " + uid_list(1, 65, " ") + "\r\na3 OK\r\n"),
                 FakePeer::expect("a4 UID FETCH"), FakePeer::send(headers + "a4 OK\r\n"),
                 FakePeer::expect("a5 UID FETCH " + uid_list(1, 20, ",") + " "), FakePeer::send(bodies(1, 20) + "a5 OK\r\n"),
                 // The second batch's answer comes late: by then the first batch is stored and the
                 // stop set, so the stop is read before the third batch whatever the threads' pace.
                 FakePeer::expect("a6 UID FETCH " + uid_list(21, 40, ",") + " "), FakePeer::delay(Millis(300)),
                 FakePeer::send(bodies(21, 40) + "a6 OK\r\n"),
                 FakePeer::expect("a7 LOGOUT"), FakePeer::send("* BYE\r\na7 OK\r\n"), FakePeer::close()});
  auto account = add_peer_account(peer.port());
  ASSERT_TRUE(account.ok());
  SyncContext c = password_context();
  // One batch per step: the stop is then read before each batch.
  c.store_group_batches = 1;
  std::vector<std::uint32_t> stored;
  c.ingest = [&](const ingest::IngestInput& m) -> Result<Stored> {
    stored.push_back(*m.uid);
    c.stop->store(true);
    return Stored::inserted;
  };
  auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, nullptr);
  ASSERT_TRUE(stats.ok()) << stats.error().full_text();
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  EXPECT_EQ(stats->inserted, 40u);
  ASSERT_EQ(stored.size(), 40u);
  for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(stored[i], i + 1);  // in the order received
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), 40);
}

// The server stops answering in the middle of a body batch: what arrived before is kept, the rest
// of the batch is skipped without being asked again (each half would wait the full limit), and
// the cursor stays below it.
TEST_F(SyncFakeServer, ABodyBatchThatTimesOutIsSkippedAndNotPassedByTheCursor) {
  std::string headers;
  for (int i = 1; i <= 25; ++i) headers += fmt::format("* {} FETCH (UID {} FLAGS ())\r\n", i, i);
  FakePeer peer(std::vector<std::vector<FakePeer::Step>>{
      {FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
       FakePeer::expect("a2 SELECT"), FakePeer::send("* OK [UIDVALIDITY 9] ok\r\na2 OK done\r\n"),
       FakePeer::expect("a3 UID SEARCH ALL"), FakePeer::send("* SEARCH " + uid_list(1, 25, " ") + "\r\na3 OK\r\n"),
       FakePeer::expect("a4 UID FETCH"), FakePeer::send(headers + "a4 OK\r\n"), FakePeer::expect("a5 UID FETCH"),
       FakePeer::send(bodies(1, 20) + "a5 OK\r\n"), FakePeer::expect("a6 UID FETCH 21,22,23,24,25 "),
       FakePeer::send(bodies(21, 21)), FakePeer::silence()},
  });
  auto account = add_peer_account(peer.port());
  ASSERT_TRUE(account.ok());
  SyncContext c = password_context();
  c.timeouts.body_batch = Millis(300);
  c.timeouts.logout = Millis(300);
  log::CaptureSink logs;
  auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, nullptr);
  ASSERT_TRUE(stats.ok()) << stats.error().full_text();
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  EXPECT_EQ(stats->inserted, 21u);
  EXPECT_THAT(logs.text(), HasSubstr("не удалось загрузить тела писем, продолжаю folder=INBOX count=4 "
                                     "error=таймаут чтения тела 21,22,23,24,25"));
  EXPECT_THAT(logs.text(), ::testing::Not(HasSubstr("по частям")));
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), 21);
  EXPECT_EQ(text_of("SELECT sync_state FROM accounts"), "idle");
}

// LOGOUT at the end of a run gets its own limit whatever the server does instead of answering.
TEST_F(SyncFakeServer, LogoutEndsWithinItsLimit) {
  std::vector<FakePeer::Step> drip;
  for (int i = 0; i < 100; ++i) {
    drip.push_back(FakePeer::send("*"));
    drip.push_back(FakePeer::delay(Millis(50)));
  }
  std::string flood;
  for (int i = 0; i < 200'000; ++i) flood += "* OK still here\r\n";
  struct Case {
    const char* name;
    std::vector<FakePeer::Step> answer;
  };
  const Case cases[] = {
      {"silent", {FakePeer::silence()}},
      {"dripping", drip},
      {"flooding", {FakePeer::send(flood), FakePeer::send(flood), FakePeer::send(flood)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakePeer::Step> script{FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"),
                                       FakePeer::send("a1 OK in\r\n"), FakePeer::expect("a2 SELECT"),
                                       FakePeer::send("* OK [UIDVALIDITY 9] ok\r\na2 OK done\r\n"),
                                       FakePeer::expect("a3 UID SEARCH ALL"), FakePeer::send("a3 OK\r\n"),
                                       FakePeer::expect("a4 LOGOUT")};
    script.insert(script.end(), c.answer.begin(), c.answer.end());
    FakePeer peer(script);
    auto account = add_peer_account(peer.port(), std::string(c.name) + "@example.org");
    ASSERT_TRUE(account.ok());
    SyncContext context = password_context();
    context.timeouts.logout = Millis(400);
    auto started = std::chrono::steady_clock::now();
    auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, context, *account, nullptr);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(stats.ok()) << stats.error().full_text();
    EXPECT_THAT(peer.mismatches(), ElementsAre());
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << std::chrono::duration_cast<Millis>(took).count() << " ms";
  }
}

std::string header_answers(const std::vector<std::pair<int, std::uint64_t>>& uid_sizes) {
  std::string out;
  for (auto [uid, size] : uid_sizes) out += fmt::format("* {} FETCH (UID {} RFC822.SIZE {} FLAGS ())\r\n", uid, uid, size);
  return out;
}

std::string body_of(int uid) {
  std::string raw = fmt::format("Message-ID: <f{}@test>\r\nFrom: a@example.org\r\nSubject: s{}\r\n\r\nbody\r\n", uid, uid);
  return fmt::format("* {} FETCH (UID {} BODY[] {{{}}}\r\n{})\r\n", uid, uid, raw.size(), raw);
}

// One run over INBOX: the search, then (when `set` is not empty) its headers and bodies.
std::vector<FakePeer::Step> inbox_run(const std::string& search, const std::string& found, const std::string& set,
                                      const std::string& headers, const std::string& body_set, const std::string& bodies) {
  std::vector<FakePeer::Step> steps{
      FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
      FakePeer::expect("a2 SELECT \"INBOX\""), FakePeer::send("* OK [UIDVALIDITY 7] ok\r\na2 OK [READ-WRITE] done\r\n"),
      FakePeer::expect("a3 UID SEARCH " + search), FakePeer::send("* SEARCH" + found + "\r\na3 OK\r\n")};
  int tag = 4;
  if (!set.empty()) {
    steps.push_back(FakePeer::expect(fmt::format("a{} UID FETCH {} (UID RFC822.SIZE", tag, set)));
    steps.push_back(FakePeer::send(headers + fmt::format("a{} OK\r\n", tag++)));
  }
  if (!body_set.empty()) {
    steps.push_back(FakePeer::expect(fmt::format("a{} UID FETCH {} (UID BODY.PEEK[])", tag, body_set)));
    steps.push_back(FakePeer::send(bodies + fmt::format("a{} OK\r\n", tag++)));
  }
  steps.push_back(FakePeer::expect(fmt::format("a{} LOGOUT", tag)));
  steps.push_back(FakePeer::send(fmt::format("* BYE\r\na{} OK\r\n", tag)));
  steps.push_back(FakePeer::close());
  return steps;
}

TEST_F(SyncFakeServer, OnlyAskedUidsAreStoredAndOnesLeftOutStayBelowTheCursor) {
  // Headers for 1..5 and for two UIDs never asked; bodies: 2 NIL, 3 empty, 4 left out, 1 twice,
  // and one never asked.
  std::string headers = header_answers({{1, 90}, {2, 90}, {3, 90}, {4, 90}, {5, 90}, {99, 90}, {4000000000u, 90}});
  std::string bodies = body_of(1) + "* 2 FETCH (UID 2 BODY[] NIL)\r\n* 3 FETCH (UID 3 BODY[] {0}\r\n)\r\n" + body_of(5) +
                       body_of(77) + body_of(1);
  FakePeer peer(inbox_run("ALL", " 1 2 3 4 5", "1,2,3,4,5", headers, "1,2,3,4,5", bodies));
  auto account = add_peer_account(peer.port());
  ASSERT_TRUE(account.ok());
  SyncContext c = password_context();
  std::vector<std::uint32_t> stored;
  c.ingest = recording_into(stored);
  auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, nullptr);
  ASSERT_TRUE(stats.ok()) << stats.error().full_text();
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  EXPECT_EQ(stats->headers, 5u);
  EXPECT_THAT(stored, ::testing::UnorderedElementsAre(1u, 5u));
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), 1);
}

// A message the server never gives is tried in three runs, then skipped for good and reported; a
// message larger than the reader takes is skipped at once. Either way the cursor then passes it.
TEST_F(SyncFakeServer, AMessageThatNeverArrivesIsSkippedAfterThreeRunsAndReported) {
  const std::string small_headers = header_answers({{1, 90}, {2, 90}, {3, 90}});
  const std::string later_headers = header_answers({{2, 90}, {3, 90}});
  FakePeer peer(std::vector<std::vector<FakePeer::Step>>{
      inbox_run("ALL", " 1 2 3", "1,2,3", small_headers, "1,2,3", body_of(1) + body_of(3)),
      inbox_run("UID 2:*", " 2 3", "2,3", later_headers, "2,3", body_of(3)),
      inbox_run("UID 2:*", " 2 3", "2,3", later_headers, "2,3", body_of(3)),
      // The cursor has passed UID 2: nothing is fetched again.
      inbox_run("UID 4:*", " 3", "", "", "", ""),
  });
  auto account = add_peer_account(peer.port());
  ASSERT_TRUE(account.ok());
  SyncContext c = password_context();
  c.timeouts.reconnect_pause = Millis(10);
  std::vector<std::uint32_t> stored;
  c.ingest = recording_into(stored);
  log::CaptureSink logs;
  const std::vector<std::int64_t> cursors{1, 1, 3, 3};
  for (std::size_t run = 0; run < cursors.size(); ++run) {
    SCOPED_TRACE(run + 1);
    auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, nullptr);
    ASSERT_TRUE(stats.ok()) << stats.error().full_text();
    EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), cursors[run]);
    EXPECT_EQ(text_of("SELECT sync_state FROM accounts"), "idle");
    if (run == 2) {
      EXPECT_EQ(text_of("SELECT last_error FROM accounts"), "не удалось загрузить 1 письмо");
    }
  }
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  EXPECT_THAT(stored, ElementsAre(1u, 3u, 3u, 3u));
  EXPECT_THAT(logs.text(), HasSubstr("письма пропущены после неудачных попыток folder=INBOX count=1 uids=2"));
}

// UID 1 whose body answer never carries the body, in a first run that stores 2 and 3: no cursor
// can be set below UID 1, yet the next runs ask for it again (and only for it), count its
// attempts, and skip and report it after the third; then the cursor passes it.
TEST_F(SyncFakeServer, AFirstUidThatFailsInTheFirstRunIsAskedAgainAndCounted) {
  const std::string no_body = "* 1 FETCH (UID 1 FLAGS ())\r\n";
  const auto again = [&] { return inbox_run("UID 1:*", " 1 2 3", "1", header_answers({{1, 90}}), "1", no_body); };
  FakePeer peer(std::vector<std::vector<FakePeer::Step>>{
      inbox_run("ALL", " 1 2 3", "1,2,3", header_answers({{1, 90}, {2, 90}, {3, 90}}), "1,2,3",
                no_body + body_of(2) + body_of(3)),
      again(),
      again(),
      inbox_run("UID 4:*", " 3", "", "", "", ""),
  });
  auto account = add_peer_account(peer.port());
  ASSERT_TRUE(account.ok());
  SyncContext c = password_context();
  std::vector<std::uint32_t> stored;
  c.ingest = storing_rows(stored);
  log::CaptureSink logs;
  const std::vector<std::int64_t> cursors{0, 0, 3, 3};
  for (std::size_t run = 0; run < cursors.size(); ++run) {
    SCOPED_TRACE(run + 1);
    auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, nullptr);
    ASSERT_TRUE(stats.ok()) << stats.error().full_text();
    EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), cursors[run]);
    EXPECT_EQ(text_of("SELECT last_error FROM accounts"), run == 2 ? "не удалось загрузить 1 письмо" : "<null>");
  }
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  EXPECT_THAT(stored, ElementsAre(2u, 3u));
  EXPECT_THAT(logs.text(), HasSubstr("письма пропущены после неудачных попыток folder=INBOX count=1 uids=1"));
}

// Messages larger than the reader takes are skipped at once; the account's error counts them in
// words and the log names each (up to a bound).
TEST_F(SyncFakeServer, MessagesLargerThanTheReaderTakesAreSkippedAtOnce) {
  struct Case {
    int too_large;  // UIDs 2 .. too_large + 1; UID 1 and the last one are small
    const char* error;
    std::string logged;
  };
  const Case cases[] = {
      {1, "не удалось загрузить 1 письмо", "count=1 uids=2"},
      {3, "не удалось загрузить 3 письма", "count=3 uids=2,3,4"},
      {55, "не удалось загрузить 55 писем", "count=55 uids=" + uid_list(2, 51, ",") + " и ещё 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.too_large);
    const int last = c.too_large + 2;
    std::vector<std::pair<int, std::uint64_t>> sizes;
    for (int uid = 1; uid <= last; ++uid) sizes.emplace_back(uid, uid == 1 || uid == last ? 90 : 70'000'000);
    const std::string small = "1," + std::to_string(last);
    FakePeer peer(inbox_run("ALL", " " + uid_list(1, last, " "), uid_list(1, last, ","), header_answers(sizes), small,
                            body_of(1) + body_of(last)));
    auto account = add_peer_account(peer.port(), fmt::format("large{}@example.org", c.too_large));
    ASSERT_TRUE(account.ok());
    SyncContext context = password_context();
    log::CaptureSink logs;
    auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, context, *account, nullptr);
    ASSERT_TRUE(stats.ok()) << stats.error().full_text();
    EXPECT_THAT(peer.mismatches(), ElementsAre());
    EXPECT_EQ(stats->inserted, 2u);
    EXPECT_EQ(int_of(fmt::format("SELECT last_seen_uid FROM mailboxes WHERE account_id = {}", *account)), last);
    EXPECT_EQ(text_of(fmt::format("SELECT last_error FROM accounts WHERE id = {}", *account)), c.error);
    EXPECT_THAT(logs.text(), HasSubstr("письма пропущены после неудачных попыток folder=INBOX " + c.logged));
  }
}

// One connection's conversation over INBOX, built step by step with its own tags.
class InboxConnection {
 public:
  InboxConnection() {
    steps_ = {FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
              FakePeer::expect("a2 SELECT \"INBOX\""), FakePeer::send("* OK [UIDVALIDITY 7] ok\r\na2 OK done\r\n")};
  }
  InboxConnection& search(const std::string& criterion, const std::string& found) {
    return ask("UID SEARCH " + criterion, "* SEARCH" + found + "\r\n");
  }
  InboxConnection& headers(const std::string& set, const std::vector<std::pair<int, std::uint64_t>>& uid_sizes) {
    return ask("UID FETCH " + set + " (UID RFC822.SIZE", header_answers(uid_sizes));
  }
  InboxConnection& bodies(const std::string& set, const std::vector<int>& uids) {
    std::string out;
    for (int uid : uids) out += body_of(uid);
    return bodies_answered(set, out);
  }
  InboxConnection& bodies_answered(const std::string& set, const std::string& answers) {
    return ask("UID FETCH " + set + " (UID BODY.PEEK[])", answers);
  }
  // The server's part is done; the client ends the connection without a LOGOUT.
  std::vector<FakePeer::Step> dropped() { return steps_; }
  // What a server says when it cannot read a message of the set: it ends the connection.
  std::vector<FakePeer::Step> headers_then_bye(const std::string& set) {
    steps_.push_back(FakePeer::expect(fmt::format("a{} UID FETCH {} (UID RFC822.SIZE", tag_, set)));
    steps_.push_back(FakePeer::send("* BYE FETCH failed: Internal error\r\n"));
    steps_.push_back(FakePeer::close());
    return steps_;
  }
  // Bodies of `before` arrive, then the server cannot read the next message of the set and ends
  // the connection.
  std::vector<FakePeer::Step> bodies_then_bye(const std::string& set, const std::vector<int>& before = {}) {
    std::string out;
    for (int uid : before) out += body_of(uid);
    steps_.push_back(FakePeer::expect(fmt::format("a{} UID FETCH {} (UID BODY.PEEK[])", tag_, set)));
    steps_.push_back(FakePeer::send(out + "* BYE FETCH failed: Internal error\r\n"));
    steps_.push_back(FakePeer::close());
    return steps_;
  }
  std::vector<FakePeer::Step> logout() {
    steps_.push_back(FakePeer::expect(fmt::format("a{} LOGOUT", tag_)));
    steps_.push_back(FakePeer::send(fmt::format("* BYE\r\na{} OK\r\n", tag_)));
    steps_.push_back(FakePeer::close());
    return steps_;
  }

 private:
  InboxConnection& ask(const std::string& command, const std::string& answers) {
    steps_.push_back(FakePeer::expect(fmt::format("a{} {}", tag_, command)));
    steps_.push_back(FakePeer::send(answers + fmt::format("a{} OK\r\n", tag_)));
    ++tag_;
    return *this;
  }

  std::vector<FakePeer::Step> steps_;
  int tag_ = 3;
};

// A history window (limit 3 below the oldest stored UID 10) whose UID 8 the server has but never
// gives: each later load asks for it again beside its own window, and the third attempt skips and
// reports it like new mail. UIDs the server no longer has are not asked for at all.
TEST_F(SyncFakeServer, ALetterWithheldFromAHistoryWindowIsAskedAgainAndReportedAfterItsAttempts) {
  const std::string no_body = "* 8 FETCH (UID 8 FLAGS ())\r\n";
  auto headers = [](std::vector<int> uids) {
    std::vector<std::pair<int, std::uint64_t>> sized;
    for (int uid : uids) sized.emplace_back(uid, 90);
    return header_answers(sized);
  };
  FakePeer peer(std::vector<std::vector<FakePeer::Step>>{
      inbox_run("UID 7:9", " 7 8 9", "7,8,9", headers({7, 8, 9}), "7,8,9", body_of(7) + no_body + body_of(9)),
      // UID 5 is gone from the server.
      inbox_run("UID 4:6", " 4 6", "4,6,8", headers({4, 6, 8}), "4,6,8", body_of(4) + body_of(6) + no_body),
      inbox_run("UID 1:3", " 1 2 3", "1,2,3,8", headers({1, 2, 3, 8}), "1,2,3,8",
                body_of(1) + body_of(2) + body_of(3) + no_body),
      // Nothing below UID 1 and nothing left to ask again: no command at all.
      InboxConnection().logout(),
  });
  auto account = add_peer_account(peer.port());
  ASSERT_TRUE(account.ok());
  auto inbox = store::upsert_mailbox(store(), *account, "INBOX", "inbox", 7);
  ASSERT_TRUE(inbox.ok());
  add_message({.account_id = *account, .mailbox_id = *inbox, .uid = 10, .uidvalidity = 7});
  ASSERT_TRUE(store::advance_last_seen_uid(store(), *inbox, 10).ok());
  SyncContext c = password_context();
  std::vector<std::uint32_t> stored;
  c.ingest = storing_rows(stored);
  log::CaptureSink logs;
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE(run);
    auto stats = run_sync({.folders = {"INBOX"}, .limit = 3, .older = true}, c, *account, nullptr);
    ASSERT_TRUE(stats.ok()) << stats.error().full_text();
    EXPECT_EQ(text_of("SELECT last_error FROM accounts"), run == 3 ? "не удалось загрузить 1 письмо" : "<null>");
  }
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  EXPECT_THAT(stored, ElementsAre(7u, 9u, 4u, 6u, 1u, 2u, 3u));
  EXPECT_THAT(logs.text(), HasSubstr("письма пропущены после неудачных попыток folder=INBOX count=1 uids=8"));
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), 10);
}

// A message whose header the server cannot read (it says BYE for any batch holding it) is singled
// out on new connections: its neighbours are stored in the first run, it is tried in three runs,
// then skipped and reported like a body that never arrives.
TEST_F(SyncFakeServer, AHeaderBatchTheServerFailsIsNarrowedToTheBadMessage) {
  const std::vector<std::pair<int, std::uint64_t>> none;
  // The later runs: 4 and 5 together fail, 4 alone fails, 5 alone arrives.
  auto later_run = [&] {
    return std::vector<std::vector<FakePeer::Step>>{
        InboxConnection().search("UID 4:*", " 4 5").headers_then_bye("4,5"),
        InboxConnection().headers_then_bye("4"),
        InboxConnection().headers("5", {{5, 90}}).bodies("5", {5}).logout(),
    };
  };
  std::vector<std::vector<FakePeer::Step>> script{
      InboxConnection().search("ALL", " 1 2 3 4 5").headers_then_bye("1,2,3,4,5"),
      InboxConnection().headers("1,2", {{1, 90}, {2, 90}}).headers_then_bye("3,4,5"),
      InboxConnection().headers("3", {{3, 90}}).headers_then_bye("4,5"),
      InboxConnection().headers_then_bye("4"),
      InboxConnection().headers("5", {{5, 90}}).bodies("1,2,3,5", {1, 2, 3, 5}).logout(),
  };
  for (int run = 2; run <= 3; ++run) {
    for (auto& connection : later_run()) script.push_back(std::move(connection));
  }
  // The cursor has passed UID 4: nothing is fetched again.
  script.push_back(InboxConnection().search("UID 6:*", " 5").logout());
  SyncStats first_run;
  ASSERT_NO_FATAL_FAILURE(expect_uid_4_narrowed_and_skipped(std::move(script), first_run));
}

// A body the server cannot read (it says BYE when it comes to it) costs only itself: the bodies
// that arrived before the BYE are kept, the rest of the batch is asked again in halves on new
// connections, and the bad message alone is tried in three runs, then skipped and reported.
TEST_F(SyncFakeServer, ABodyBatchTheServerFailsKeepsWhatArrivedAndIsNarrowedToTheBadMessage) {
  const std::vector<std::pair<int, std::uint64_t>> five{{1, 90}, {2, 90}, {3, 90}, {4, 90}, {5, 90}};
  auto later_run = [&] {
    return std::vector<std::vector<FakePeer::Step>>{
        InboxConnection().search("UID 4:*", " 4 5").headers("4,5", {{4, 90}, {5, 90}}).bodies_then_bye("4,5"),
        InboxConnection().bodies_then_bye("4"),
        InboxConnection().bodies("5", {5}).logout(),
    };
  };
  std::vector<std::vector<FakePeer::Step>> script{
      InboxConnection().search("ALL", " 1 2 3 4 5").headers("1,2,3,4,5", five).bodies_then_bye("1,2,3,4,5", {1, 2, 3}),
      InboxConnection().bodies_then_bye("4"),
      InboxConnection().bodies("5", {5}).logout(),
  };
  for (int run = 2; run <= 3; ++run) {
    for (auto& connection : later_run()) script.push_back(std::move(connection));
  }
  // The cursor has passed UID 4: nothing is fetched again.
  script.push_back(InboxConnection().search("UID 6:*", "").logout());
  SyncStats first_run;
  ASSERT_NO_FATAL_FAILURE(expect_uid_4_narrowed_and_skipped(std::move(script), first_run));
  EXPECT_EQ(first_run.inserted, 4u);
}

// A failure that closes the connection ends its folder's pass; the next folder gets a new one.
TEST_F(SyncFakeServer, AClosedConnectionEndsOnlyItsFolderAndTheNextFolderConnectsAgain) {
  FakePeer peer(std::vector<std::vector<FakePeer::Step>>{
      {FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
       FakePeer::expect("a2 SELECT \"INBOX\""), FakePeer::send("* OK [UIDVALIDITY 7] ok\r\na2 OK done\r\n"),
       FakePeer::expect("a3 UID SEARCH ALL"), FakePeer::send("* SEARCH 1 2\r\na3 OK\r\n"),
       FakePeer::expect("a4 UID FETCH 1,2 (UID RFC822.SIZE"),
       FakePeer::send(header_answers({{1, 90}, {2, 90}}) + "a4 OK\r\n"), FakePeer::expect("a5 UID FETCH 1,2 (UID BODY"),
       FakePeer::send("* 1 FETCH (UID 1 BODY[] {999999999999}\r\n"), FakePeer::close()},
      // The batch would be asked again on a new connection, but INBOX is no longer the folder
      // the UIDs belong to.
      {FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
       FakePeer::expect("a2 SELECT \"INBOX\""), FakePeer::send("* OK [UIDVALIDITY 70] ok\r\na2 OK done\r\n"),
       FakePeer::close()},
      {FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
       FakePeer::expect("a2 SELECT \"Archive\""), FakePeer::send("* OK [UIDVALIDITY 8] ok\r\na2 OK done\r\n"),
       FakePeer::expect("a3 UID SEARCH ALL"), FakePeer::send("* SEARCH 5\r\na3 OK\r\n"),
       FakePeer::expect("a4 UID FETCH 5 (UID RFC822.SIZE"), FakePeer::send(header_answers({{5, 90}}) + "a4 OK\r\n"),
       FakePeer::expect("a5 UID FETCH 5 (UID BODY"), FakePeer::send(body_of(5) + "a5 OK\r\n"),
       FakePeer::expect("a6 LOGOUT"), FakePeer::send("* BYE\r\na6 OK\r\n"), FakePeer::close()},
  });
  auto account = add_peer_account(peer.port());
  ASSERT_TRUE(account.ok());
  SyncContext c = password_context();
  std::vector<std::uint32_t> stored;
  c.ingest = recording_into(stored);
  auto stats = run_sync({.folders = {"INBOX", "Archive"}, .limit = 100}, c, *account, nullptr);
  ASSERT_TRUE(stats.ok()) << stats.error().full_text();
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  EXPECT_THAT(stored, ElementsAre(5u));
  EXPECT_EQ(text_of("SELECT sync_state FROM accounts"), "idle");
  // INBOX keeps its cursor below both; the archive moved on.
  EXPECT_EQ(int_of("SELECT count(*) FROM mailboxes WHERE name = 'INBOX' AND last_seen_uid > 0"), 0);
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes WHERE name = 'Archive'"), 5);
}

// The body pass holds at most its byte budget across its stages: a batch whose announced size
// alone exceeds it is asked for only when everything fetched before it is stored, so a mailbox of
// large letters never has two of them in memory.
TEST_F(SyncFakeServer, ABatchLargerThanThePipelineBudgetWaitsUntilEverythingBeforeItIsStored) {
  std::vector<std::pair<int, std::uint64_t>> sizes;
  for (int uid = 1; uid <= 45; ++uid) sizes.emplace_back(uid, uid == 41 ? 700'000 : 90);
  std::vector<int> first, second, rest;
  for (int uid = 1; uid <= 20; ++uid) first.push_back(uid);
  for (int uid = 21; uid <= 40; ++uid) second.push_back(uid);
  for (int uid = 41; uid <= 45; ++uid) rest.push_back(uid);
  FakePeer peer(InboxConnection()
                    .search("ALL", " " + uid_list(1, 45, " "))
                    .headers(uid_list(1, 45, ","), sizes)
                    .bodies(uid_list(1, 20, ","), first)
                    .bodies(uid_list(21, 40, ","), second)
                    .bodies(uid_list(41, 45, ","), rest)
                    .logout());
  auto account = add_peer_account(peer.port());
  ASSERT_TRUE(account.ok());
  SyncContext c = password_context();
  c.store_group_batches = 1;
  c.pipeline_bytes = 1024 * 1024;
  bool asked_early = false;
  c.ingest = [&](const ingest::IngestInput& m) -> Result<Stored> {
    if (*m.uid == 40) {
      // Without the budget the large batch goes out as soon as 21..40 has arrived.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      for (const std::string& line : peer.received()) asked_early = asked_early || line.find("UID FETCH 41,") != std::string::npos;
    }
    return Stored::inserted;
  };
  auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, nullptr);
  ASSERT_TRUE(stats.ok()) << stats.error().full_text();
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  EXPECT_EQ(stats->inserted, 45u);
  EXPECT_FALSE(asked_early);
}

// A server that announces far smaller sizes than it sends does not get more into memory than the
// budget: the batch planned by the announced sizes ends at the literal that would not fit (with
// its connection), and the rest is asked for one message at a time on a new connection.
TEST_F(SyncFakeServer, BodiesLargerThanAnnouncedEndTheirBatchAtTheBudget) {
  constexpr int kCount = 6;
  auto big_body_of = [](int uid) {
    std::string raw = fmt::format("Message-ID: <big{}@test>\r\nFrom: a@example.org\r\nSubject: s{}\r\n\r\n", uid, uid);
    while (raw.size() < 300'000) raw += std::string(76, static_cast<char>('a' + uid)) + "\r\n";
    return fmt::format("* {} FETCH (UID {} BODY[] {{{}}}\r\n{})\r\n", uid, uid, raw.size(), raw);
  };
  std::vector<std::pair<int, std::uint64_t>> announced;
  std::string all;
  for (int uid = 1; uid <= kCount; ++uid) {
    announced.emplace_back(uid, 1000);
    all += big_body_of(uid);
  }
  std::vector<FakePeer::Step> first{
      FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
      FakePeer::expect("a2 SELECT \"INBOX\""), FakePeer::send("* OK [UIDVALIDITY 7] ok\r\na2 OK done\r\n"),
      FakePeer::expect("a3 UID SEARCH ALL"), FakePeer::send("* SEARCH " + uid_list(1, kCount, " ") + "\r\na3 OK\r\n"),
      FakePeer::expect("a4 UID FETCH " + uid_list(1, kCount, ",") + " (UID RFC822.SIZE"),
      FakePeer::send(header_answers(announced) + "a4 OK\r\n"),
      FakePeer::expect("a5 UID FETCH " + uid_list(1, kCount, ",") + " (UID BODY.PEEK[])"),
      FakePeer::send(all + "a5 OK\r\n")};
  std::vector<FakePeer::Step> second{FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"),
                                     FakePeer::send("a1 OK in\r\n"), FakePeer::expect("a2 SELECT \"INBOX\""),
                                     FakePeer::send("* OK [UIDVALIDITY 7] ok\r\na2 OK done\r\n")};
  int tag = 3;
  for (int uid = 2; uid <= kCount; ++uid, ++tag) {
    second.push_back(FakePeer::expect(fmt::format("a{} UID FETCH {} (UID BODY.PEEK[])", tag, uid)));
    second.push_back(FakePeer::send(big_body_of(uid) + fmt::format("a{} OK\r\n", tag)));
  }
  second.push_back(FakePeer::expect(fmt::format("a{} LOGOUT", tag)));
  second.push_back(FakePeer::send(fmt::format("* BYE\r\na{} OK\r\n", tag)));
  FakePeer peer(std::vector<std::vector<FakePeer::Step>>{first, second});
  auto account = add_peer_account(peer.port());
  ASSERT_TRUE(account.ok());
  SyncContext c = password_context();
  c.timeouts.reconnect_pause = Millis(10);
  c.pipeline_bytes = 1024 * 1024;  // room for one of the messages (counted twice), not two
  std::vector<std::uint32_t> stored;
  c.ingest = recording_into(stored);
  auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, nullptr);
  ASSERT_TRUE(stats.ok()) << stats.error().full_text();
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  // Every line of both conversations was asked for: the second connection fetched 2..6 alone.
  EXPECT_EQ(peer.received().size(), 5u + 2u + (kCount - 1) + 1u);
  EXPECT_THAT(stored, ElementsAre(1u, 2u, 3u, 4u, 5u, 6u));
  EXPECT_EQ(int_of("SELECT last_seen_uid FROM mailboxes"), kCount);
}

// A letter of about `bytes` whose text is unlike any other's (blobs are named by their content).
std::string large_body_of(int uid, std::size_t bytes) {
  std::string text;
  std::uint32_t x = 2166136261u ^ static_cast<std::uint32_t>(uid);
  while (text.size() < bytes) {
    for (int i = 0; i < 76; ++i) {
      x = x * 1664525u + 1013904223u;
      text += static_cast<char>('a' + (x >> 24) % 26);
    }
    text += "\r\n";
  }
  std::string raw = fmt::format("Message-ID: <big{}@test>\r\nFrom: a@example.org\r\nSubject: big {}\r\n\r\n{}", uid,
                                uid, text);
  return fmt::format("* {} FETCH (UID {} BODY[] {{{}}}\r\n{})\r\n", uid, uid, raw.size(), raw);
}

// The disk fills during a sync (a small file system the test mounts, the real store and blob
// files on it): the run fails as an account error in the interface's words, never as a success
// with thousands of messages counted failed; no temporary blob file stays, and neither the
// cursor nor the failed-attempt counts move, so nothing is skipped for good once there is room.
TEST(SyncFullDisk, TheRunFailsWithTheAccountErrorAndLeavesNoTemporaryFiles) {
  testing::SmallFilesystem disk(3 * 1024 * 1024);
  WRENPOST_SKIP_WITHOUT(disk);
  std::filesystem::create_directory(disk / "blobs");
  auto store = store::Store::open(disk.path(), testing::kTestKey);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  auto blobs = blob::BlobStore::create(disk.path(), testing::kTestKey);
  ASSERT_TRUE(blobs.ok());
  constexpr int kMessages = 30;
  constexpr std::size_t kBytes = 150 * 1024;
  std::vector<std::pair<int, std::uint64_t>> sizes;
  std::string first_batch, second_batch;
  for (int uid = 1; uid <= kMessages; ++uid) {
    sizes.emplace_back(uid, kBytes);
    (uid <= 20 ? first_batch : second_batch) += large_body_of(uid, kBytes);
  }
  FakePeer peer(InboxConnection()
                    .search("ALL", " " + uid_list(1, kMessages, " "))
                    .headers(uid_list(1, kMessages, ","), sizes)
                    .bodies_answered(uid_list(1, 20, ","), first_batch)
                    .bodies_answered(uid_list(21, kMessages, ","), second_batch)
                    .dropped());
  store::AccountConfig config;
  config.email = "me@example.org";
  config.imap = {.host = "127.0.0.1", .port = peer.port(), .security = net::Security::plain, .username = "me"};
  auto account = store::insert_account(*store, config, "2024-01-01T00:00:00.000Z");
  ASSERT_TRUE(account.ok());
  SyncContext c;
  c.store = &*store;
  c.login_secret = [](std::int64_t, const std::string&) -> Result<imapclient::LoginSecret> {
    return imapclient::LoginSecret::password("pw");
  };
  c.ingest_batch = api::store_ingest_batch(*store, *blobs);
  c.blobs = &*blobs;
  std::vector<SyncProgress> items;
  auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, [&](SyncProgress p) { items.push_back(p); });

  ASSERT_FALSE(stats.ok()) << "inserted " << stats->inserted << " failed " << stats->failed;
  EXPECT_TRUE(stats.error().is(ErrorKind::no_space)) << stats.error().full_text();
  EXPECT_EQ(stats.error().full_text(), "недостаточно места на диске: письма папки INBOX не сохранены");
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().phase, "error");
  EXPECT_EQ(items.back().message, stats.error().full_text());
  std::vector<std::string> temporary;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(disk / "blobs"))
    if (entry.path().extension() == ".tmp") temporary.push_back(entry.path().filename());
  EXPECT_THAT(temporary, ElementsAre());
  auto db = store->lock();
  EXPECT_EQ(*db->query_int("SELECT last_seen_uid FROM mailboxes"), 0);
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM settings WHERE key LIKE 'sync.fetch_attempts.%'"), 0);
}

TEST(BodyBatches, AtMostTwentyMessagesAndTheByteBudgetALargerMessageAlone) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> sizes;
  for (std::uint32_t uid = 1; uid <= 25; ++uid) sizes.emplace_back(uid, 1000);   // small: by count
  for (std::uint32_t uid = 26; uid <= 31; ++uid) sizes.emplace_back(uid, 3 * MiB);  // large: by bytes
  sizes.emplace_back(32, 20 * MiB);                                              // alone
  sizes.emplace_back(33, 1000);
  auto batches = body_batches(sizes, 20, 8 * MiB);
  std::vector<std::size_t> lengths;
  for (const auto& b : batches) lengths.push_back(b.size());
  // 20 small; 5 small + 2 large (6 MiB); 2 large; 2 large; the 20 MiB one alone; the last small.
  EXPECT_THAT(lengths, ElementsAre(20u, 7u, 2u, 2u, 1u, 1u));
  EXPECT_EQ(batches[4].front(), 32u);
}

// A host with one account whose login goes to the scripted peer.
struct FakeHost : WatcherHost {
  std::vector<std::int64_t> ids{5};
  std::uint16_t port = 0;
  bool login_fails = false;
  std::function<void()> on_mail;
  int events = 0;
  Result<std::vector<std::int64_t>> account_ids() override { return ids; }
  std::thread::id login_thread;
  Result<ImapLogin> imap_login(std::int64_t) override {
    login_thread = std::this_thread::get_id();
    if (login_fails) return Error("нет токена");
    return ImapLogin{{.host = "127.0.0.1", .port = port, .security = net::Security::plain, .username = "me"},
                     imapclient::LoginSecret::password("pw")};
  }
  void emit_mail_arrived(std::int64_t id) override {
    EXPECT_EQ(id, 5);
    ++events;
    if (on_mail) on_mail();
  }
};

WatcherOptions quick() {
  WatcherOptions o;
  o.idle = {.command = Millis(2000), .wait = Millis(300), .logout = Millis(500), .pace = Millis(10)};
  o.backoff_first = Millis(5);
  o.backoff_max = Millis(300);
  return o;
}

void run_watcher(FakeHost& host, WatcherRegistry& registry, WatcherOptions options) {
  auto flag = registry.begin(5);
  ASSERT_TRUE(flag);
  run_async([&]() -> asio::awaitable<bool> {
    co_await idle_watcher(host, *flag, registry, 5, options);
    co_return true;
  }());
  EXPECT_FALSE(registry.is_watching(5));
  EXPECT_EQ(registry.stop_flag(5), nullptr);
}

TEST(IdleWatcher, AServerWithoutIdleEndsTheWatcher) {
  FakePeer peer({FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
                 FakePeer::expect("a2 CAPABILITY"), FakePeer::send("* CAPABILITY IMAP4rev1 UIDPLUS\r\na2 OK\r\n"),
                 FakePeer::silence()});
  FakeHost host;
  host.port = peer.port();
  WatcherRegistry registry;
  log::CaptureSink logs;
  run_watcher(host, registry, quick());
  EXPECT_THAT(logs.text(), HasSubstr("IDLE недоступен, остаётся фоновый опрос account=5"));
  EXPECT_EQ(host.events, 0);
}

// Logged in, IDLE offered, INBOX selected with three messages; then `rest`.
std::vector<FakePeer::Step> idle_ready(std::vector<FakePeer::Step> rest) {
  std::vector<FakePeer::Step> steps{
      FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
      FakePeer::expect("a2 CAPABILITY"), FakePeer::send("* CAPABILITY IMAP4rev1 IDLE\r\na2 OK\r\n"),
      FakePeer::expect("a3 SELECT \"INBOX\""),
      FakePeer::send("* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1] ok\r\na3 OK [READ-WRITE] done\r\n")};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

TEST(IdleWatcher, OneEventPerRoundNoneForExpungeAndNewsWhileLeavingIdleBelongsToIt) {
  FakePeer peer(idle_ready({// A quiet wait renews IDLE without an event.
                            FakePeer::expect("a4 IDLE"), FakePeer::send("+ idling\r\n"), FakePeer::expect("DONE"),
                            FakePeer::send("a4 OK\r\n"),
                            FakePeer::expect("a5 IDLE"), FakePeer::send("+ idling\r\n* 2 EXPUNGE\r\n* 5 FETCH (FLAGS ())\r\n"),
                            // Three again after the EXPUNGE: one more than known.
                            FakePeer::delay(Millis(100)), FakePeer::send("* 3 EXISTS\r\n"), FakePeer::expect("DONE"),
                            // News that comes while IDLE is being left: the same round, the same event.
                            FakePeer::send("* 4 EXISTS\r\na5 OK\r\n"), FakePeer::expect("a6 LOGOUT"),
                            FakePeer::send("* BYE\r\na6 OK\r\n"), FakePeer::close()}));
  FakeHost host;
  host.port = peer.port();
  WatcherRegistry registry;
  host.on_mail = [&] { registry.stop(5); };
  run_watcher(host, registry, quick());
  EXPECT_THAT(peer.mismatches(), ElementsAre());
  EXPECT_EQ(host.events, 1);
}

// The event is stopped after: a script that reaches LOGOUT had exactly the rounds it shows.
TEST(IdleWatcher, OnlyAGrowingCountIsNewsAndAtMostOncePerRound) {
  std::string burst = "+ idling\r\n";
  for (int n = 4; n < 5004; ++n) burst += fmt::format("* {} EXISTS\r\n", n);
  struct Case {
    const char* name;
    std::vector<FakePeer::Step> rounds;
  };
  const Case cases[] = {
      {"an unchanged count at every IDLE start",
       {FakePeer::expect("a4 IDLE"), FakePeer::send("* 3 EXISTS\r\n+ idling\r\n* 3 EXISTS\r\n"), FakePeer::expect("DONE"),
        FakePeer::send("* 3 EXISTS\r\na4 OK\r\n"), FakePeer::expect("a5 IDLE"), FakePeer::send("* 3 EXISTS\r\n+ idling\r\n"),
        FakePeer::delay(Millis(50)), FakePeer::send("* 4 EXISTS\r\n"), FakePeer::expect("DONE"), FakePeer::send("a5 OK\r\n"),
        FakePeer::expect("a6 LOGOUT")}},
      {"a burst", {FakePeer::expect("a4 IDLE"), FakePeer::send(burst), FakePeer::expect("DONE"), FakePeer::send("a4 OK\r\n"),
                   FakePeer::expect("a5 LOGOUT")}},
      {"RECENT", {FakePeer::expect("a4 IDLE"), FakePeer::send("+ idling\r\n* 1 RECENT\r\n"), FakePeer::expect("DONE"),
                  FakePeer::send("a4 OK\r\n"), FakePeer::expect("a5 LOGOUT")}},
      {"an unchanged RECENT", {FakePeer::expect("a4 IDLE"), FakePeer::send("+ idling\r\n* 0 RECENT\r\n"),
                               FakePeer::expect("DONE"), FakePeer::send("a4 OK\r\n"), FakePeer::expect("a5 IDLE"),
                               FakePeer::send("+ idling\r\n* 4 EXISTS\r\n* 1 RECENT\r\n"), FakePeer::expect("DONE"),
                               FakePeer::send("a5 OK\r\n"), FakePeer::expect("a6 LOGOUT")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = idle_ready(c.rounds);
    script.push_back(FakePeer::close());
    FakePeer peer(script);
    FakeHost host;
    host.port = peer.port();
    WatcherRegistry registry;
    host.on_mail = [&] { registry.stop(5); };
    run_watcher(host, registry, quick());
    EXPECT_THAT(peer.mismatches(), ElementsAre());
    EXPECT_EQ(host.events, 1);
  }
}

TEST(IdleWatcher, AServerThatEndsEveryIdleAtOnceIsPaced) {
  std::vector<FakePeer::Step> rounds;
  for (int tag = 4; tag < 200; ++tag) {
    rounds.push_back(FakePeer::expect(fmt::format("a{} IDLE", tag)));
    rounds.push_back(FakePeer::send(fmt::format("a{} OK idle over\r\n", tag)));
  }
  FakePeer peer(idle_ready(rounds));
  FakeHost host;
  host.port = peer.port();
  WatcherRegistry registry;
  auto options = quick();
  options.idle.pace = Millis(200);
  std::thread stopper([&] {
    std::this_thread::sleep_for(Millis(1000));
    registry.stop(5);
  });
  run_watcher(host, registry, options);
  stopper.join();
  // About five rounds in the second; unpaced, all 196 of them.
  auto lines = peer.received();
  auto idles = std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with(" IDLE"); });
  EXPECT_GE(idles, 2);
  EXPECT_LE(idles, 8);
  EXPECT_EQ(host.events, 0);
}

// A login lookup may refresh a token over HTTPS for seconds: it runs on the blocking pool, never
// on the network thread that serves every other connection.
TEST_F(SyncFakeServer, LoginLookupsRunOnTheBlockingPool) {
  asio::thread_pool pool(1);
  auto account = add_peer_account(9);
  ASSERT_TRUE(account.ok());
  SyncContext c;
  c.store = &store();
  c.blocking = pool.get_executor();
  std::thread::id sync_login;
  c.login_secret = [&](std::int64_t, const std::string&) -> Result<imapclient::LoginSecret> {
    sync_login = std::this_thread::get_id();
    return Error("нет токена");
  };
  auto stats = run_sync({.folders = {"INBOX"}, .limit = 100}, c, *account, nullptr);
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error().display(), "нет токена");
  EXPECT_NE(sync_login, std::thread::id());
  EXPECT_NE(sync_login, std::this_thread::get_id());  // run_async runs the network side here

  FakeHost host;
  host.login_fails = true;
  WatcherRegistry registry;
  auto options = quick();
  options.blocking = pool.get_executor();
  options.on_backoff = [&](Millis) { registry.stop(5); };
  run_watcher(host, registry, options);
  EXPECT_NE(host.login_thread, std::thread::id());
  EXPECT_NE(host.login_thread, std::this_thread::get_id());
  pool.join();
}

TEST(IdleWatcher, BackOffDoublesAndAStopFlagOrAGoneAccountEndsIt) {
  FakeHost host;
  host.login_fails = true;
  WatcherRegistry registry;
  std::vector<Millis> waits;
  auto options = quick();
  options.on_backoff = [&](Millis m) {
    waits.push_back(m);
    if (waits.size() == 3) registry.stop(5);
  };
  run_watcher(host, registry, options);
  EXPECT_THAT(waits, ElementsAre(Millis(5), Millis(10), Millis(20)));

  FakeHost gone;
  gone.ids = {};
  run_watcher(gone, registry, quick());
}

}  // namespace
}  // namespace wrenpost::sync
