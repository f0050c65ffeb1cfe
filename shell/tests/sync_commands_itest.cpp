// The four synchronisation commands against the test Dovecot: the "sync-progress" events of
// sync_all and sync_account, the failed account in the middle, history fetches and unknown ids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/dovecot_env.h"
#include "support/mail_fixture.h"
#include "support/mail_peers.h"
#include "support/shell_harness.h"
#include "util/log.h"

namespace wrenpost::shell {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;
using testing::ShellHarness;

// Registered during static initialisation, so that GoogleTest sets the server up before the first
// test; GoogleTest owns the object. The leading :: is needed because plain testing means
// wrenpost::testing here.
static auto* const kDovecot = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::DovecotEnvironment);

// Replaces the harness's default limit of 20 seconds for the calls that talk to the server.
constexpr auto kLong = std::chrono::seconds(120);

void deliver_letters(const std::string& user, const std::string& tag, int count) {
  for (int i = 0; i < count; ++i) {
    testing::Letter letter;
    letter.to = user + "@example.test";
    letter.from = fmt::format("peer{}@example.org", i);
    letter.date = fmt::format("Mon, 5 Feb 2024 10:{:02}:00 +0000", i);
    letter.message_id = fmt::format("<{}-{}-{}@example.org>", tag, user, i);
    testing::deliver_to(user, "INBOX", testing::letter_text(letter));
  }
}

// Returns the account's events in the order they were emitted. The name check covers the events of
// every account, so any other kind of event recorded so far fails the test.
std::vector<json> progress_of(ShellHarness& h, std::int64_t account) {
  std::vector<json> items;
  for (const auto& e : h.host().events()) {
    EXPECT_EQ(e.name, "sync-progress");
    auto item = json::parse(e.payload);
    if (item["accountId"] == account) items.push_back(item);
  }
  return items;
}

std::string phase_of(const json& item) { return item["state"].get<std::string>() + " " + item["phase"].get<std::string>(); }

// The account with the wrong password is stored between two good ones, so the test shows both that
// its failure does not stop the run and that it does not turn the answer into an error.
TEST(SyncAll, MiddleAccountFailsTheOthersRunAndTheAnswerIsNull) {
  ShellHarness h(testing::trust_test_servers);
  deliver_letters("alice", "all", 3);
  deliver_letters("eve", "all", 2);
  const auto first = testing::stored_account(h, "alice", "alice-pass");
  const auto broken = testing::stored_account(h, "bob", "not-bobs-password");
  const auto third = testing::stored_account(h, "eve", "user=not-a-token");
  // Created just before the sync, so that it captures the log of the command and not of the setup.
  log::CaptureSink log;

  auto r = h.call("sync_all", R"({"limit":100})", kLong);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");

  // The ASSERT leaves only this lambda, but it protects the access to items[1] and the last item.
  // The highest "done" over all events must equal the number of delivered letters, 3 for alice and
  // 2 for eve.
  auto ok_run = [&](std::int64_t account, std::uint64_t stored) {
    auto items = progress_of(h, account);
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(phase_of(items.front()), "syncing connect");
    EXPECT_EQ(items.front()["done"], 0);
    EXPECT_EQ(phase_of(items.back()), "idle done");
    EXPECT_EQ(items.back()["message"], nullptr);
    EXPECT_EQ(phase_of(items[1]), "syncing folder:INBOX") << "INBOX comes first";
    std::uint64_t most = 0;
    for (auto& item : items) most = std::max(most, item["done"].get<std::uint64_t>());
    EXPECT_EQ(most, stored);
  };
  ok_run(first, 3);
  ok_run(third, 2);

  auto failed = progress_of(h, broken);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(phase_of(failed[0]), "syncing connect");
  // The message is copied from the event itself, so this comparison fixes every other member and
  // rules out extra ones; the text is checked separately below. Plain json sorts its keys, so the
  // order of members in the payload plays no part.
  EXPECT_EQ(failed[1].dump(), json({{"accountId", broken}, {"state", "error"}, {"phase", "error"}, {"done", 0},
                                    {"total", 0}, {"message", failed[1]["message"]}})
                                  .dump());
  const std::string chain = failed[1]["message"];
  EXPECT_THAT(chain, ::testing::HasSubstr("сервер отклонил логин"));

  // Events in order: every event of the first account comes before the first of the third.
  auto events = h.host().events();
  // last_first is overwritten until it holds the last index of the first account, while
  // first_third keeps the smallest index of the third. If the first account's events were at 0 to
  // 4 and the third's began at 7, the check would compare 4 with 7.
  std::size_t last_first = 0, first_third = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto account = json::parse(events[i].payload)["accountId"];
    if (account == first) last_first = i;
    if (account == third) first_third = std::min(first_third, i);
  }
  EXPECT_LT(last_first, first_third);

  std::vector<log::Record> records;
  for (auto& record : log.records())
    if (record.target == "wrenpost") records.push_back(record);
  // One failed account must leave exactly one record for this target, and its second field must
  // carry the same text as the event.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::warn);
  EXPECT_EQ(records[0].message, "синхронизация аккаунта не удалась");
  ASSERT_EQ(records[0].fields.size(), 2u);
  EXPECT_EQ(records[0].fields[0].value, std::to_string(broken));
  EXPECT_EQ(records[0].fields[1].value, chain);

  auto accounts = json::parse(h.call("list_accounts").text);
  // Index 1 is the second account stored, the one with the wrong password. The failure must also
  // be kept in the account list, with the same text as in the event and the log.
  EXPECT_EQ(accounts[1]["syncState"], "error");
  EXPECT_EQ(accounts[1]["lastError"], chain);
}

TEST(SyncAll, NoAccountsAnswersNullAndEmitsNothing) {
  ShellHarness h(testing::trust_test_servers);
  EXPECT_EQ(h.call("sync_all", R"({"limit":100})").text, "null");
  EXPECT_TRUE(h.host().events().empty());
}

// The store holds no accounts, so each command must fail on the lookup, with the id in its error
// text and before any progress is reported.
TEST(SyncCommands, UnknownAccountIsNamedAndEmitsNothing) {
  ShellHarness h(testing::trust_test_servers);
  for (const char* name : {"sync_account", "sync_inbox", "sync_older"}) {
    auto r = h.call(name, R"({"id":4242,"limit":10})");
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text, "аккаунт 4242 не найден") << name;
  }
  EXPECT_TRUE(h.host().events().empty());
  EXPECT_FALSE(h.call("sync_account", R"({"id":1,"limit":-1})").ok) << "a negative limit is an argument fault";
}

TEST(SyncCommands, InboxAndOlderEmitNothingAndOlderCountsWhatItStored) {
  ShellHarness h(testing::trust_test_servers);
  deliver_letters("quote", "older", 5);
  const auto account = testing::stored_account(h, "quote", "a\"b\\c");
  // Doubled braces are literal braces to fmt, so account 1 gives {"id":1,"limit":2}.
  const std::string args = fmt::format(R"({{"id":{},"limit":2}})", account);

  auto inbox = h.call("sync_inbox", args, kLong);
  ASSERT_TRUE(inbox.ok) << inbox.text;
  EXPECT_EQ(inbox.text, "null");
  auto older = h.call("sync_older", fmt::format(R"({{"id":{},"limit":10}})", account), kLong);
  ASSERT_TRUE(older.ok) << older.text;
  // Five letters were delivered and the inbox sync was limited to two, which leaves 5 - 2 = 3. The
  // limit of 10 does not cut that short, so the next call finds 0.
  EXPECT_EQ(older.text, "3") << "the three below the two newest";
  auto nothing_left = h.call("sync_older", fmt::format(R"({{"id":{},"limit":10}})", account), kLong);
  EXPECT_EQ(nothing_left.text, "0");
  // Has to be checked before sync_account runs, because that command does emit events and the host
  // keeps them all.
  EXPECT_TRUE(h.host().events().empty());

  // sync_account with the same account: progress events, answer null.
  auto full = h.call("sync_account", args, kLong);
  ASSERT_TRUE(full.ok) << full.text;
  EXPECT_EQ(full.text, "null");
  auto items = progress_of(h, account);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(phase_of(items.back()), "idle done");
}

// Unlike a failing account in sync_all, a failed sync_inbox makes the command itself fail. Only
// the start of the text is fixed, the part about reconnecting after an error; the cause that
// follows is left open.
TEST(SyncCommands, FailedInboxSyncAnswersTheOuterTextAndEmitsNothing) {
  ShellHarness h(testing::trust_test_servers);
  const auto account = testing::stored_account(h, "alice", "wrong");
  auto r = h.call("sync_inbox", fmt::format(R"({{"id":{},"limit":5}})", account), kLong);
  ASSERT_FALSE(r.ok);
  EXPECT_THAT(r.text, ::testing::StartsWith("повторное подключение после ошибки: "));
  EXPECT_TRUE(h.host().events().empty());
}

}  // namespace
}  // namespace wrenpost::shell
