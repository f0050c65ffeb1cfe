// Which UIDs a run fetches, where the folder cursor may move, the history window, batching, and
// reading FETCH answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imapclient/response_parser.h"
#include "imapclient/uid_commands.h"
#include "sync/account_sync.h"
#include "sync/fetch_and_store.h"
#include "sync/idle_watcher.h"

namespace wrenpost::sync {
namespace {

using ::testing::ElementsAre;
using Groups = std::vector<std::vector<std::uint32_t>>;

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (auto u = from; u <= to; ++u) out.push_back(u);
  return out;
}

TEST(SyncSelection, FirstVisitTakesTheNewestUpToTheCap) {
  // Inbox: the limit; any other role: at most 30.
  EXPECT_EQ(select_new_uids(range(1, 500), std::nullopt, 100, "inbox"), Groups{range(401, 500)});
  EXPECT_EQ(select_new_uids(range(1, 500), std::nullopt, 100, "sent"), Groups{range(471, 500)});
  EXPECT_EQ((select_new_uids({5, 3, 9}, std::nullopt, 100, "other")), (Groups{{3, 5, 9}}));
  EXPECT_TRUE(select_new_uids(range(1, 10), std::nullopt, 0, "inbox").empty());
}

TEST(SyncSelection, ResumeDropsOldUidsAndLeavesNothingAboveTheCursorBehind) {
  // "UID 501:*" answered with only the old highest UID: nothing new.
  EXPECT_TRUE((select_new_uids({500}, 500u, 100, "inbox").empty()));
  // Seven new UIDs, limit 3: the newest three first, then the older ones, all in this run.
  EXPECT_EQ((select_new_uids({500, 507, 501, 502, 503, 504, 505, 506}, 500u, 3, "sent")),
            (Groups{{505, 506, 507}, {502, 503, 504}, {501}}));
}

TEST(SyncSelection, CursorStopsBelowMessagesThatWereNotFetched) {
  EXPECT_EQ(cursor_after(range(10, 60), {}), 60u);
  EXPECT_EQ((cursor_after(range(10, 60), {30, 31, 45})), 29u);
  EXPECT_EQ((cursor_after({1, 2}, {1})), std::nullopt);
  EXPECT_EQ((cursor_after({}, {})), std::nullopt);
}

TEST(SyncSelection, HistoryWindowBelowTheOldestStoredUid) {
  EXPECT_EQ(history_window(0, 100), std::nullopt);
  EXPECT_EQ(history_window(1, 100), std::nullopt);
  EXPECT_EQ(history_window(50, 100), std::make_pair(1u, 49u));
  EXPECT_EQ(history_window(1000, 100), std::make_pair(900u, 999u));
  EXPECT_EQ(history_window(1000, 0), std::nullopt);
}

TEST(SyncSelection, BatchesOfTheFixedSizes) {
  auto headers = split_batches(range(1, 450), kHeaderBatch);
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[2].size(), 50u);
  auto bodies = split_batches(range(1, 450), kBodyBatch);
  ASSERT_EQ(bodies.size(), 23u);
  EXPECT_EQ(bodies.back(), range(441, 450));
  EXPECT_EQ((imapclient::uid_set({3, 4, 5, 9})), "3,4,5,9");
}

TEST(SyncFetchAnswer, ReadsEveryItemOfAFetchResponse) {
  imapclient::ResponseParser parser;
  parser.feed("* 12 FETCH (UID 77 RFC822.SIZE 5 FLAGS (\\Seen $Junk) INTERNALDATE \" 7-Feb-2024 09:05:01 +0300\" "
              "BODY[] {5}\r\nHello)\r\n* 13 FETCH (FLAGS ())\r\n");
  auto first = parser.next();
  ASSERT_TRUE(first.ok() && first.value());
  auto data = imapclient::take_fetch(**first);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->uid, 77u);
  EXPECT_TRUE(data->flags.has(imapclient::SystemFlag::seen));
  EXPECT_THAT(data->flags.keywords(), ElementsAre("$Junk"));
  EXPECT_EQ(data->body, "Hello");
  EXPECT_EQ(imapclient::internal_date_rfc3339(*data->internal_date), "2024-02-07T09:05:01+03:00");
  auto second = parser.next();
  ASSERT_TRUE(second.ok() && second.value());
  EXPECT_EQ(imapclient::take_fetch(**second)->uid, std::nullopt);
  // Anything else is left whole for the unsolicited queue.
  parser.feed("* LIST () \"/\" {5}\r\nHello\r\n");
  auto list = parser.next();
  ASSERT_TRUE(list.ok() && list.value());
  EXPECT_EQ(imapclient::take_fetch(**list), std::nullopt);
  EXPECT_EQ((*list)->data.back().text, "Hello");
  for (const char* bad : {"", "7-Foo-2024 09:05:01 +0300", "32-Feb-2024 09:05:01 +0300", "7-Feb-2024 09:05 +0300"}) {
    EXPECT_EQ(imapclient::internal_date_rfc3339(bad), std::nullopt) << bad;
  }
}

TEST(WatcherRegistry, AnEndingWatcherLeavesANewerFlagAlone) {
  WatcherRegistry registry;
  auto first = registry.begin(7);
  ASSERT_TRUE(first);
  EXPECT_FALSE(registry.begin(7));  // a second watcher for the same account does nothing
  registry.finish(7, *first);
  EXPECT_FALSE(registry.is_watching(7));
  EXPECT_EQ(registry.stop_flag(7), nullptr);

  auto old_one = registry.begin(8);
  // The old watcher has left the watching set, a new one registers before the old one's flag goes.
  {
    WatcherRegistry& r = registry;
    r.finish(8, nullptr);  // someone else's ending does not take the entry
    EXPECT_NE(r.stop_flag(8), nullptr);
  }
  auto newer = registry.begin(8);
  ASSERT_TRUE(newer);
  registry.finish(8, *old_one);
  EXPECT_EQ(registry.stop_flag(8), *newer);
  registry.stop(8);
  EXPECT_TRUE((*newer)->load());
  EXPECT_FALSE((*old_one)->load());
}

}  // namespace
}  // namespace wrenpost::sync
