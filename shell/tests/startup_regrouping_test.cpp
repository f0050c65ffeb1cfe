// The start-up regrouping: when the stored chats were built under older grouping rules they are
// rebuilt beside the window and the page is told with "chats-rebuilt"; otherwise nothing is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/startup_regrouping.h"
#include "store/grouping_marker.h"
#include "support/mail_fixture.h"
#include "support/shell_harness.h"

namespace wrenpost::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOwn = "me@example.test";

int rebuilt_events(testing::ShellHarness& h) {
  int count = 0;
  for (const auto& e : h.host().events()) {
    if (e.name != "chats-rebuilt") continue;
    EXPECT_EQ(e.payload, "null");
    ++count;
  }
  return count;
}

// Waits until the regrouping has marked the rules current, then a little for an event that might
// still follow it.
void wait_for_the_check(testing::ShellHarness& h) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (store::stored_grouping_version(h.core().store()).value_or(0) < store::kGroupingVersion &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(store::stored_grouping_version(h.core().store()).value_or(0), store::kGroupingVersion);
  for (int i = 0; i < 50 && rebuilt_events(h) == 0; ++i) std::this_thread::sleep_for(10ms);
}

TEST(StartupRegrouping, OlderRulesRebuildTheChatsAndTellThePageOnce) {
  struct Case {
    const char* what;
    const char* stored_version;  // nullptr: the rules are current
    bool with_mail;
    int events;
  };
  const Case cases[] = {
      {"older rules, stored mail", "1", true, 1},
      {"no version stored, stored mail", "", true, 1},
      {"older rules, no mail", "1", false, 0},
      {"current rules", nullptr, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ShellHarness h;
    const auto account = testing::add_test_account(h.core(), kOwn);
    std::int64_t chat = 0;
    if (c.with_mail) {
      testing::Letter letter;
      letter.message_id = "<regroup@example.org>";
      chat = testing::ingest_letter(h.core(), account, kOwn, letter).chat_id;
      ASSERT_TRUE(h.core().set_chat_flag(chat, 0, true));  // a pin does not survive a rebuild
    }
    if (!c.stored_version) {
      ASSERT_TRUE(store::mark_grouping_current(h.core().store()));
    } else if (*c.stored_version) {
      testing::store_sql(h.core(), fmt::format("INSERT OR REPLACE INTO settings(key, value) VALUES ('{}', '{}')",
                                               store::kGroupingVersionKey, c.stored_version));
    } else {
      testing::store_sql(h.core(), fmt::format("DELETE FROM settings WHERE key = '{}'", store::kGroupingVersionKey));
    }

    start_startup_regrouping(h.context(), h.context().host());
    wait_for_the_check(h);
    EXPECT_EQ(rebuilt_events(h), c.events);
    if (c.with_mail) {
      auto chats = h.core().list_chats(std::nullopt, true, -1, 0);
      ASSERT_TRUE(chats.ok());
      ASSERT_EQ(chats->size(), 1u);
      EXPECT_EQ((*chats)[0].is_pinned, c.events == 0) << "regrouped chats are made anew";
    }
  }
}

}  // namespace
}  // namespace wrenpost::shell
