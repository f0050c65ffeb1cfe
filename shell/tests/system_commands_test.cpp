// The desktop commands through the door: the opener's address rules, notifications and the badge
// request.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell_context.h"
#include "commands/external_address.h"
#include "support/shell_harness.h"
#include "util/log.h"

namespace wrenpost::shell {
namespace {

using nlohmann::json;
using testing::ShellHarness;

// Sends shell commands by name with JSON arguments through a test harness, then checks both the
// answer, an ok flag with a text, and what the recording desktop host was asked to do. Tests of a
// failing or hanging desktop install their own host before the first command. The mailto parameter
// rules are checked on address_to_open directly, without a command. Refusals and host errors are
// compared as exact texts, so rewording one in the shell breaks these tests.
constexpr const char* kRefused = "разрешены только http(s) и mailto";

TEST(OpenExternal, OnlyExactLowerCasePrefixesReachTheOpener) {
  struct Case {
    const char* url;
    const char* opened;  // null: refused, nothing opened
  };
  // The match is on the raw start of the string: a leading space or tab, a capital letter or a
  // missing slash ("http:/") refuses it, while a bare "mailto:" passes. An accepted address
  // reaches the opener unchanged, shell characters included.
  const Case cases[] = {
      {"https://example.org/a?b=c#d", "https://example.org/a?b=c#d"},
      {"http://example.org", "http://example.org"},
      {"mailto:", "mailto:"},
      {"mailto:a@example.org?subject=Hi", "mailto:a@example.org?subject=Hi"},
      {"https://example.org/a b;$(rm -rf ~)", "https://example.org/a b;$(rm -rf ~)"},
      {"HTTPS://example.org", nullptr},
      {"Mailto:a@example.org", nullptr},
      {" https://example.org", nullptr},
      {"\thttp://example.org", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ftp://example.org", nullptr},
      {"example.org", nullptr},
      {"http:/", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case, so opened() can hold only this case's address.
    ShellHarness h;
    auto r = h.call("open_external", json{{"url", c.url}}.dump());
    if (c.opened) {
      EXPECT_TRUE(r.ok) << c.url << ": " << r.text;
      EXPECT_EQ(r.text, "null");
      EXPECT_EQ(h.host().opened(), std::vector<std::string>{c.opened}) << c.url;
    } else {
      EXPECT_FALSE(r.ok) << c.url;
      EXPECT_EQ(r.text, kRefused) << c.url;
      EXPECT_TRUE(h.host().opened().empty()) << c.url;
    }
  }
}

TEST(OpenExternal, MailtoLosesParametersThatNameFiles) {
  struct Case {
    const char* url;
    const char* opened;
  };
  // Parameter names are compared whole, ignoring case and after percent-decoding: "att%61ch" reads
  // as "attach" and goes, while "attachments" stays. The "?" goes when no parameter is left, a
  // fragment survives, and an https address keeps its "attach".
  const Case cases[] = {
      {"mailto:a@example.org?attach=/etc/passwd", "mailto:a@example.org"},
      {"mailto:a@example.org?subject=Hi&attachment=~/.ssh/id_rsa&body=x", "mailto:a@example.org?subject=Hi&body=x"},
      {"mailto:a@example.org?ATTACH=/x&Attachment=/y", "mailto:a@example.org"},
      {"mailto:a@example.org?att%61ch=/x&cc=b@example.org", "mailto:a@example.org?cc=b@example.org"},
      {"mailto:a@example.org?attach&subject=s#frag", "mailto:a@example.org?subject=s#frag"},
      {"mailto:a@example.org?attachments=kept&attached=kept", "mailto:a@example.org?attachments=kept&attached=kept"},
      {"https://example.org/?attach=x", "https://example.org/?attach=x"},
  };
  for (const auto& c : cases) {
    auto address = address_to_open(c.url);
    // Must stop the test here, as the next line dereferences the result.
    ASSERT_TRUE(address.ok()) << c.url;
    EXPECT_EQ(*address, c.opened) << c.url;
  }
}

// A desktop whose opener and notification server fail with the given texts.
class FailingHost : public testing::RecordingHost {
 public:
  Status open_uri(const std::string&) override { return Error("нет программы для адреса"); }
  Status notify(const std::string&, const std::string&) override {
    return Error("сервер уведомлений не отвечает");
  }
};

TEST(DesktopCommands, HostFailuresAreAnsweredAsErrors) {
  ShellHarness h;
  h.context().install_host(std::make_shared<FailingHost>());
  auto opened = h.call("open_external", R"({"url":"https://example.org"})");
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.text, "нет программы для адреса");
  auto shown = h.call("notify", R"({"title":"t","body":"b"})");
  EXPECT_FALSE(shown.ok);
  EXPECT_EQ(shown.text, "сервер уведомлений не отвечает");
}

// A desktop whose opener hangs on one address until the test lets it go, as a handler that never
// answers D-Bus would.
class HangingOpenerHost : public testing::RecordingHost {
 public:
  static constexpr const char* kHanging = "https://hangs.example.org";

  Status open_uri(const std::string& uri) override {
    // Waiting on a shared future returns at once after release(), so only calls made before it
    // block.
    if (uri == kHanging) released_.wait();
    // Recorded only after the wait, which puts a held address behind those opened meanwhile.
    return RecordingHost::open_uri(uri);
  }
  void release() {
    // Both the test body and its scope guard call this; a second set_value on the promise would
    // throw.
    std::call_once(released_once_, [this] { release_.set_value(); });
  }

 private:
  std::promise<void> release_;
  // Initialized from release_, so it must stay declared after it.
  std::shared_future<void> released_ = release_.get_future().share();
  std::once_flag released_once_;
};

TEST(OpenExternal, AHangingOpenerHoldsNoOtherNetworkWork) {
  ShellHarness h;
  auto host = std::make_shared<HangingOpenerHost>();
  h.context().install_host(host);
  // Let go before the harness stops its pools, whatever the test's outcome.
  struct Release {
    HangingOpenerHost& host;
    // Locals are destroyed in reverse order, so on an early return too this runs while the host
    // and the harness still exist.
    ~Release() { host.release(); }
  } release{*host};

  std::promise<std::pair<bool, std::string>> hanging;
  // Dispatched directly because the answer cannot come before release(), which this same thread
  // calls further down.
  ASSERT_TRUE(h.context().dispatcher().dispatch("open_external", json{{"url", HangingOpenerHost::kHanging}}.dump(),
                                                [&](bool ok, std::string text) {
                                                  hanging.set_value({ok, std::move(text)});
                                                }));
  // The first address is let go only after this answer, so success here shows that one opener call
  // does not wait for the other.
  auto other = h.call("open_external", R"({"url":"https://example.org"})", std::chrono::seconds(5));
  EXPECT_TRUE(other.ok) << other.text;

  host->release();
  // Blocks until the callback has run, so both addresses are recorded before the order is checked.
  auto answered = hanging.get_future().get();
  EXPECT_TRUE(answered.first) << answered.second;
  EXPECT_EQ(host->opened(), (std::vector<std::string>{"https://example.org", HangingOpenerHost::kHanging}));
}

TEST(Notify, EveryCallShowsItsOwnNotificationAsPlainText) {
  ShellHarness h;
  const json args = {{"title", "Новое письмо"}, {"body", "<b>Bob</b> & \"Alice\""}};
  for (int i = 0; i < 2; ++i) {
    auto r = h.call("notify", args.dump());
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
  }
  using Shown = std::pair<std::string, std::string>;
  // Two identical calls must leave two entries, neither merged nor replaced, with the markup
  // characters untouched.
  EXPECT_EQ(h.host().notifications(),
            (std::vector<Shown>{{"Новое письмо", "<b>Bob</b> & \"Alice\""}, {"Новое письмо", "<b>Bob</b> & \"Alice\""}}));
  auto empty = h.call("notify", R"({"title":"","body":""})");
  EXPECT_TRUE(empty.ok);
  // An empty body is accepted, but a missing one is an error.
  EXPECT_FALSE(h.call("notify", R"({"title":"only"})").ok);
}

TEST(SetBadge, OneDebugRecordAndNullForAnyCount) {
  ShellHarness h;
  std::mutex mutex;
  std::vector<log::Record> records;
  int sink = log::add_sink([&](const log::Record& r) {
    // The sink may run on a thread other than the test's, so records is guarded here and when read
    // below.
    std::lock_guard lock(mutex);
    if (r.message == "badge requested") records.push_back(r);
  });
  // Lets debug records of the "wrenpost" target through, the level and target expected below.
  ASSERT_TRUE(log::set_filter("wrenpost=debug,wrenpost_core=info"));
  // Zero, a positive, a negative and the largest signed 64-bit count are all answered alike.
  for (long long count : {0LL, 7LL, -3LL, 9223372036854775807LL}) {
    auto r = h.call("set_badge", json{{"count", count}}.dump());
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
  }
  log::set_filter(log::kDefaultFilter);
  log::remove_sink(sink);
  std::lock_guard lock(mutex);
  // Guards the indexing below; records[2] belongs to the third count, -3, as the calls are made
  // one after another.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].level, log::Level::debug);
  EXPECT_EQ(records[2].target, "wrenpost");
  ASSERT_EQ(records[2].fields.size(), 1u);
  EXPECT_EQ(records[2].fields[0].name, "count");
  EXPECT_EQ(records[2].fields[0].value, "-3");
  // Even after four successful answers the host has no badge: the request shows up only as a log
  // record.
  EXPECT_FALSE(h.host().badge().has_value());
}

}  // namespace
}  // namespace wrenpost::shell
