// The command door: exact name matching, the argument kinds, one answer per call, and failures
// (argument faults, exceptions) answered as errors of that call only.
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell_context.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "support/shell_harness.h"
#include "util/log.h"

namespace wrenpost::shell {
namespace {

using testing::CallResult;
using testing::ShellHarness;
using ::testing::HasSubstr;
using ::testing::StartsWith;

bool invalid_argument(const CallResult& r) { return r.handled && !r.ok && r.text.starts_with("invalid args"); }

TEST(CommandNames, OnlyTheExactNameIsACommand) {
  ShellHarness h;
  for (std::string_view name : {"List_accounts", "list_accounts ", " list_accounts", "", "list_account",
                                "LIST_ACCOUNTS", "plugin:event|listen", "list_accounts\n"})
    EXPECT_FALSE(h.call(name).handled) << '"' << name << '"';
  EXPECT_TRUE(h.call("list_accounts").handled);
}

TEST(CommandNames, EveryCommandAnswersOnceWhateverItsArguments) {
  ShellHarness h;
  std::set<std::string_view> names;
  for (const auto& entry : command_table()) {
    EXPECT_TRUE(names.insert(entry.name).second) << "twice in the table: " << entry.name;
    if (entry.name == "wipe_all" || entry.name == "sync_all" || entry.name.find("authorize") != std::string_view::npos)
      continue;  // these act on the whole data folder or the network even without arguments
    for (std::string_view args : {"{}", "[]", "null"}) {
      CallResult r = h.call(entry.name, args);
      EXPECT_TRUE(r.handled) << entry.name;
      EXPECT_EQ(r.answers, 1) << entry.name;
    }
  }
  EXPECT_EQ(names.size(), 41u);
}

TEST(CommandNames, TheNotFoundAnswerNamesTheCommand) {
  EXPECT_THAT(command_not_found_text("List_chats"), HasSubstr("List_chats"));
}

// One row per argument rule: a command, its arguments, and whether the shell refuses them before
// the command runs.
struct ArgumentCase {
  const char* command;
  const char* args;
  bool refused;
};

class ArgumentKinds : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentKinds, AreReadByTheirRule) {
  ShellHarness h;
  const auto& c = GetParam();
  CallResult r = h.call(c.command, c.args);
  ASSERT_TRUE(r.handled);
  EXPECT_EQ(invalid_argument(r), c.refused) << c.command << ' ' << c.args << " -> " << r.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentKinds,
    ::testing::Values(
        // integer
        ArgumentCase{"get_chat", R"({"id":5})", false},
        ArgumentCase{"get_chat", R"({"id":-9223372036854775808})", false},
        ArgumentCase{"get_chat", R"({"id":5.0})", true},
        ArgumentCase{"get_chat", R"({"id":"5"})", true},
        ArgumentCase{"get_chat", R"({"id":null})", true},
        ArgumentCase{"get_chat", R"({})", true},
        ArgumentCase{"get_chat", R"({"id":9223372036854775808})", true},
        ArgumentCase{"get_chat", R"({"id":5,"accountId":3})", false},  // extra keys are ignored
        // count (an asynchronous command: the fault is answered from its task)
        ArgumentCase{"sync_inbox", R"({"id":1,"limit":-1})", true},
        ArgumentCase{"sync_inbox", R"({"id":1,"limit":4294967296})", true},
        ArgumentCase{"sync_inbox", R"({"id":1,"limit":1.5})", true},
        ArgumentCase{"sync_inbox", R"({"id":"1","limit":5})", true},
        ArgumentCase{"sync_inbox", R"({"id":-1,"limit":4294967295})", false},
        // flag
        ArgumentCase{"mark_chat_read", R"({"id":1,"read":true})", false},
        ArgumentCase{"mark_chat_read", R"({"id":1,"read":1})", true},
        ArgumentCase{"mark_chat_read", R"({"id":1,"read":null})", true},
        // text
        ArgumentCase{"detect_provider", R"({"email":"a@b.c"})", false},
        ArgumentCase{"detect_provider", R"({"email":5})", true},
        ArgumentCase{"detect_provider", R"({"email":null})", true},
        // optional integer and optional text: absent and null are none
        ArgumentCase{"list_chats", R"({"accountId":null,"includeArchived":false,"limit":10,"offset":0})", false},
        ArgumentCase{"list_chats", R"({"includeArchived":false,"limit":10,"offset":0})", false},
        ArgumentCase{"list_chats", R"({"accountId":"1","includeArchived":false,"limit":10,"offset":0})", true},
        ArgumentCase{"list_messages", R"({"chatId":1,"limit":10,"before":null})", false},
        ArgumentCase{"list_messages", R"({"chatId":1,"limit":10,"before":5})", true},
        // JSON value: absent is refused, null reaches the command
        ArgumentCase{"save_draft", R"({"id":null})", true},
        ArgumentCase{"save_draft", R"({"id":null,"draft":null})", false},
        // records read with the arguments
        ArgumentCase{"test_account", R"({"imap":{"host":"h","port":993,"security":"tls","username":"u"},
                                         "smtp":{"host":"h","port":465,"security":"starttls","username":"u"},
                                         "password":"p"})", false},
        ArgumentCase{"test_account", R"({"imap":{"host":"h","port":70000,"security":"tls","username":"u"},
                                         "smtp":{"host":"h","port":465,"security":"tls","username":"u"},"password":"p"})", true},
        ArgumentCase{"test_account", R"({"imap":{"host":"h","port":-1,"security":"tls","username":"u"},
                                         "smtp":{"host":"h","port":465,"security":"tls","username":"u"},"password":"p"})", true},
        ArgumentCase{"test_account", R"({"imap":{"host":"h","port":993,"security":"TLS","username":"u"},
                                         "smtp":{"host":"h","port":465,"security":"tls","username":"u"},"password":"p"})", true},
        ArgumentCase{"save_settings", R"({"settings":{"pollIntervalSecs":-5}})", true},
        ArgumentCase{"save_settings", R"({"settings":{"notifications":null}})", true},
        ArgumentCase{"save_settings", R"({"settings":{"density":"wide"}})", true},
        ArgumentCase{"save_settings", R"({"settings":null})", true},
        // arguments that are not a JSON object at all
        ArgumentCase{"get_chat", R"({"id":)", true},
        ArgumentCase{"sync_inbox", R"([1,2])", true}));

TEST(ArgumentErrors, NameTheKeyTheCommandAndWhatWasExpected) {
  ShellHarness h;
  CallResult missing = h.call("get_chat", "{}");
  EXPECT_THAT(missing.text, HasSubstr("`id`"));
  EXPECT_THAT(missing.text, HasSubstr("get_chat"));
  CallResult record = h.call("test_account", R"({"imap":"x","smtp":{},"password":"p"})");
  EXPECT_THAT(record.text, HasSubstr("struct ServerConfig"));
  CallResult field = h.call("test_account", R"({"imap":{"host":"h","port":1,"security":"tls"},"smtp":{},"password":"p"})");
  EXPECT_THAT(field.text, HasSubstr("username"));
}

// A table of two commands that throw, to see what the door makes of an escaped exception.
Answer throwing_sync(const CommandContext&, std::string_view, const JsonValue&) {
  throw std::runtime_error("boom");
}
asio::awaitable<Answer> throwing_async(const CommandContext&, std::string_view, JsonValue) {
  throw std::logic_error("bang");
  co_return Answer(std::string("null"));
}
Answer answering_sync(const CommandContext&, std::string_view, const JsonValue&) { return std::string("42"); }

const CommandEntry kThrowingTable[] = {
    {"sync_throws", RunMode::sync, &throwing_sync, nullptr},
    {"async_throws", RunMode::async, nullptr, &throwing_async},
    {"answers", RunMode::sync, &answering_sync, nullptr},
};

TEST(CommandFailures, AnExceptionBecomesTheErrorAnswerAndAnErrorRecord) {
  ShellHarness h;
  HostSlot no_host;
  Dispatcher dispatcher(h.context().state(), h.context().runtime(), no_host, kThrowingTable);
  log::CaptureSink log;
  for (std::string_view name : {"sync_throws", "async_throws"}) {
    std::promise<std::pair<bool, std::string>> answer;
    ASSERT_TRUE(dispatcher.dispatch(name, R"({"password":"secret-value"})", [&](bool ok, std::string text) {
      answer.set_value({ok, std::move(text)});
    }));
    auto [ok, text] = answer.get_future().get();
    EXPECT_FALSE(ok);
    EXPECT_THAT(text, HasSubstr(name == "sync_throws" ? "boom" : "bang"));
  }
  // The door itself still works, and the arguments never reached the log.
  std::promise<std::string> next;
  dispatcher.dispatch("answers", "{}", [&](bool, std::string text) { next.set_value(text); });
  EXPECT_EQ(next.get_future().get(), "42");
  EXPECT_THAT(log.text(), HasSubstr("ERROR wrenpost"));
  EXPECT_THAT(log.text(), HasSubstr("sync_throws"));
  EXPECT_THAT(log.text(), HasSubstr("async_throws"));
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("secret-value")));
}

// Two halves of one command wake at the same moment; each holds the thread a while. Run on
// several network threads without a strand they would overlap (and asio's parallel groups, behind
// every read with a time limit, corrupt their state when that happens). The shell runs one network
// thread, where nothing can overlap; the door is checked on two, so it keeps every command on a
// strand of its own whatever the count.
std::atomic<int> halves_inside{0};
std::atomic<bool> halves_overlapped{false};

asio::awaitable<void> one_half() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(0));
  co_await timer.async_wait(asio::use_awaitable);
  if (halves_inside.fetch_add(1) > 0) halves_overlapped = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  halves_inside.fetch_sub(1);
}

asio::awaitable<Answer> two_halves(const CommandContext&, std::string_view, JsonValue) {
  using namespace asio::experimental::awaitable_operators;
  co_await (one_half() && one_half());
  co_return Answer(std::string(halves_overlapped ? "true" : "false"));
}

const CommandEntry kHalvesTable[] = {{"two_halves", RunMode::async, nullptr, &two_halves}};

TEST(CommandThreads, TheOperationsOfOneCommandNeverRunAtOnce) {
  ShellHarness h;
  HostSlot no_host;
  Runtime two_network_threads(2);
  Dispatcher dispatcher(h.context().state(), two_network_threads, no_host, kHalvesTable);
  for (int round = 0; round < 5; ++round) {
    std::promise<std::string> answer;
    ASSERT_TRUE(dispatcher.dispatch("two_halves", "{}", [&](bool, std::string text) { answer.set_value(text); }));
    EXPECT_EQ(answer.get_future().get(), "false") << "round " << round;
  }
}

TEST(CommandOrder, SynchronousCommandsAnswerInCallOrder) {
  ShellHarness h;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::promise<void>> done(20);
  std::vector<std::future<void>> answered;
  for (auto& d : done) answered.push_back(d.get_future());
  for (int i = 0; i < 20; ++i)
    h.context().dispatcher().dispatch(i % 2 ? "list_providers" : "list_accounts", "{}", [&, i](bool, std::string) {
      std::lock_guard lock(mutex);
      order.push_back(i);
      done[i].set_value();
    });
  for (auto& a : answered) a.wait();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}


}  // namespace
}  // namespace wrenpost::shell

namespace wrenpost::shell {
namespace {

TEST(RefusedArguments, LeaveTheStoreAsItWas) {
  testing::ShellHarness h;
  api::Settings saved = api::Settings::defaults();
  saved.locale = "en";
  ASSERT_TRUE(h.core().save_settings(saved));
  for (std::string_view args : {R"({"settings":{"pollIntervalSecs":-5}})", R"({"settings":{"density":"wide"}})"}) {
    auto r = h.call("save_settings", args);
    EXPECT_FALSE(r.ok);
  }
  EXPECT_EQ(h.core().get_settings().value(), saved);
}

}  // namespace
}  // namespace wrenpost::shell
