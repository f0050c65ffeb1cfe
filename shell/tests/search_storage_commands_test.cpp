// Search, contact suggestions, storage figures, the chat rebuild and wiping all data, through the
// door on a store filled by the real ingest.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell_context.h"
#include "mime/parse.h"
#include "store/mailboxes.h"
#include "support/json_call.h"
#include "sync/sync_types.h"
#include "support/mail_fixture.h"
#include "support/shell_harness.h"

namespace wrenpost::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::add_test_account;
using testing::call_ok;
using testing::ingest_letter;
using testing::Letter;
using testing::ShellHarness;

constexpr const char* kOwn = "me@example.test";

// Keeps the order of the hits, so callers can check either the exact order or only the set.
std::vector<std::string> subjects_of(const json& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit["subject"]);
  return out;
}

// Three letters in one account, one in another; dates give the newest-first order.
struct SearchStore {
  // The harness must stay the first member: members are initialised in the order of declaration,
  // and both account ids below are made through h.core().
  ShellHarness h;
  std::int64_t me = add_test_account(h.core(), kOwn);
  std::int64_t other = add_test_account(h.core(), "other@example.org");

  // The dates lie one day apart, from Monday to Thursday, so newest first is the reverse of the
  // order here. The newest letter belongs to the other account, which lets a test tell a search in
  // one account from a search in both. The second body is over 300 characters long, so its snippet
  // has to be cut.
  SearchStore() {
    ingest_letter(h.core(), me, kOwn, {.from = "Alice <alice@example.org>", .subject = "Отчёт за март", .body = "Квартальный отчёт готов, смотри таблицу",
                          .date = "Mon, 01 Jan 2024 10:00:00 +0000"});
    ingest_letter(h.core(), me, kOwn, {.from = "Bob <bob@example.org>", .subject = "Lunch plans",
                          .body = "Shall we have lunch tomorrow? " + std::string(300, 'x'),
                          .date = "Tue, 02 Jan 2024 10:00:00 +0000"});
    ingest_letter(h.core(), me, kOwn, {.from = "Alicia Keys <keys@music.example>", .subject = "Lunch report",
                          .body = "The report about lunch", .date = "Wed, 03 Jan 2024 10:00:00 +0000"});
    ingest_letter(h.core(), other, "other@example.org",
                  {.to = "other@example.org", .subject = "Other lunch", .body = "lunch elsewhere",
                   .date = "Thu, 04 Jan 2024 10:00:00 +0000"});
  }
};

TEST(Search, QueriesWithoutWordsListTheNewestWithShortSnippets) {
  SearchStore s;
  // Only spaces and punctuation: once these are set aside no word is left to look for.
  for (const char* query : {"", "   ", "\"\"()", "*", "-:^"}) {
    json hits = call_ok(s.h, "search", {{"query", query}, {"accountId", nullptr}, {"limit", 40}, {"offset", 0}});
    EXPECT_EQ(subjects_of(hits),
              (std::vector<std::string>{"Other lunch", "Lunch report", "Lunch plans", "Отчёт за март"}))
        << "query [" << query << "]";
    // size() counts bytes, and a Cyrillic letter takes two in UTF-8. The bound still holds for the
    // Russian letter, whose body of 39 characters is 73 bytes long.
    for (const auto& hit : hits) EXPECT_LE(hit["snippet"].get<std::string>().size(), 120u) << query;
  }
}

TEST(Search, EveryWordMustStartAWordOfTheLetter) {
  SearchStore s;
  struct Case {
    const char* query;
    // Empty is sent as a JSON null and searches both accounts.
    std::optional<std::int64_t> account;
    std::vector<std::string> subjects;  // in any order
  };
  // "lunch report" drops "Lunch plans", which has only the first word. "lun" finds two letters in
  // the first account and three when no account is named. "unch" stands inside "lunch" but starts
  // no word, so it finds nothing.
  const std::vector<Case> cases = {
      {"lunch report", s.me, {"Lunch report"}},
      {"lun", s.me, {"Lunch plans", "Lunch report"}},
      {"lun", std::nullopt, {"Lunch plans", "Lunch report", "Other lunch"}},
      {"unch", std::nullopt, {}},
      {"отч", s.me, {"Отчёт за март"}},
      {"lunch", s.other, {"Other lunch"}},
  };
  for (const auto& c : cases) {
    json account = c.account ? json(*c.account) : json(nullptr);
    json hits = call_ok(s.h, "search", {{"query", c.query}, {"accountId", account}, {"limit", 40}, {"offset", 0}});
    EXPECT_THAT(subjects_of(hits), ::testing::UnorderedElementsAreArray(c.subjects)) << c.query;
    // For "unch" the list is empty and this loop checks nothing; for the other queries every hit
    // must mark its match.
    for (const auto& hit : hits)
      EXPECT_NE(hit["snippet"].get<std::string>().find("<b>"), std::string::npos) << c.query;
  }
}

TEST(Search, HostileQueriesNeverReachTheIndexAsSyntax) {
  SearchStore s;
  // Quotes, OR, NEAR, AND NOT, a column prefix, * and ^ all mean something in a full-text query
  // language, and several of these would be syntax errors there. Only an ok answer is expected,
  // not particular hits.
  for (const char* query : {"lunch\"", "lunch OR", "NEAR(lunch report)", "subject:lunch", "lunch AND NOT",
                            "\"lunch", "lunch*)", "{lunch}", "'; DROP TABLE messages; --", "^lunch -report"}) {
    auto r = s.h.call("search", json{{"query", query}, {"accountId", nullptr}, {"limit", 40}, {"offset", 0}}.dump());
    EXPECT_TRUE(r.ok) << query << ": " << r.text;
  }
  // The store is still whole.
  EXPECT_EQ(call_ok(s.h, "storage_stats")["messages"], 4);
}

TEST(Search, LimitAndOffsetPageTheAnswer) {
  SearchStore s;
  json base = {{"query", ""}, {"accountId", nullptr}};
  // Newest first the subjects are Other lunch, Lunch report, Lunch plans, Отчёт за март. Skipping
  // one and taking two leaves the middle pair.
  base["limit"] = 2, base["offset"] = 1;
  EXPECT_EQ(subjects_of(call_ok(s.h, "search", base)), (std::vector<std::string>{"Lunch report", "Lunch plans"}));
  // A limit of -1 sets no bound, so skipping three of the four leaves just the oldest letter.
  base["limit"] = -1, base["offset"] = 3;
  EXPECT_EQ(subjects_of(call_ok(s.h, "search", base)), (std::vector<std::string>{"Отчёт за март"}));
}

TEST(Search, FaultyArgumentsAreRefusedBeforeTheSearch) {
  SearchStore s;
  // A number given as a string, a string given as a number, and a missing query: none is converted
  // or filled in, and the error text names the command.
  for (const char* args : {R"({"query":"x","accountId":null,"limit":"40","offset":0})",
                           R"({"query":1,"accountId":null,"limit":40,"offset":0})",
                           R"({"accountId":null,"limit":40,"offset":0})"}) {
    auto r = s.h.call("search", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_THAT(r.text, ::testing::HasSubstr("search")) << args;
  }
}

TEST(SuggestContacts, TrimsAndLowersThePrefix) {
  SearchStore s;
  for (const char* prefix : {"  ALI", "ali", "Alicia"}) {
    json found = call_ok(s.h, "suggest_contacts", {{"prefix", prefix}, {"limit", 10}});
    std::vector<std::string> emails;
    for (const auto& a : found) emails.push_back(a["email"]);
    EXPECT_THAT(emails, ::testing::Contains("alice@example.org").Times(prefix == std::string("Alicia") ? 0 : 1))
        << prefix;
  }
  EXPECT_TRUE(call_ok(s.h, "suggest_contacts", {{"prefix", "zzz"}, {"limit", 10}}).empty());
  // The empty prefix fits more than one contact here, so the single answer comes from the limit.
  EXPECT_EQ(call_ok(s.h, "suggest_contacts", {{"prefix", ""}, {"limit", 1}}).size(), 1u);
}

TEST(StorageStats, FreshFolderCountsNothingButTheDatabaseFile) {
  ShellHarness h;
  json stats = call_ok(h, "storage_stats");
  // The size of the database file cannot be known ahead, so it is copied from the answer into the
  // expected object. Comparing whole objects still catches a missing, extra or non-zero field, and
  // the size gets its own check below.
  EXPECT_EQ(stats, (json{{"dbBytes", stats["dbBytes"]}, {"messages", 0}, {"chats", 0}, {"attachments", 0},
                         {"contacts", 0}}));
  EXPECT_GT(stats["dbBytes"].get<std::uint64_t>(), 0u);
}

TEST(StorageStats, CountsWhatTheIngestStored) {
  SearchStore s;
  json stats = call_ok(s.h, "storage_stats");
  EXPECT_EQ(stats["messages"], 4);
  EXPECT_EQ(stats["chats"], 4);
  EXPECT_GE(stats["contacts"].get<int>(), 3);
}

TEST(RebuildChats, EmptyStoreAnswersZero) {
  ShellHarness h;
  // The answer is a bare number, here with no chats to count.
  EXPECT_EQ(h.call("rebuild_chats").text, "0");
}

TEST(RebuildChats, AnswersTheChatsAfterAndResetsMarksButNotReadState) {
  ShellHarness h;
  auto me = add_test_account(h.core(), kOwn);
  auto first = ingest_letter(h.core(), me, kOwn, {.subject = "Pinned"});
  // Same subject and default sender as the letter before, so both share one chat. This one is
  // stored as already read, which leaves a single unread letter in that chat.
  ingest_letter(h.core(), me, kOwn, {.subject = "Pinned", .body = "second, read"}, "inbox", true);
  auto archived = ingest_letter(h.core(), me, kOwn, {.from = "Bob <bob@example.org>", .subject = "Archived"});
  // Both chats get a mark before the rebuild; without that, finding no marks afterwards would
  // prove nothing.
  ASSERT_TRUE(h.core().set_chat_flag(first.chat_id, 0, true));
  ASSERT_TRUE(h.core().set_chat_flag(archived.chat_id, 2, true));

  auto r = h.call("rebuild_chats");
  ASSERT_TRUE(r.ok) << r.text;
  // Three letters, but two chats: the count is of chats after the regrouping.
  EXPECT_EQ(r.text, "2");

  // Archived chats are included and no limit is set, so a chat that had kept its mark would show
  // up here as well.
  auto chats = h.core().list_chats(std::nullopt, true, -1, 0);
  ASSERT_TRUE(chats);
  ASSERT_EQ(chats->size(), 2u);
  for (const auto& chat : *chats) {
    EXPECT_FALSE(chat.is_pinned) << chat.title;
    EXPECT_FALSE(chat.is_archived) << chat.title;
    // The rebuild makes new chats with new ids. Code holding a chat id from before it must fetch
    // the list again.
    EXPECT_NE(chat.id, first.chat_id);
    EXPECT_NE(chat.id, archived.chat_id);
    EXPECT_EQ(chat.unread_count, 1) << chat.title;  // one unread letter each; the read one stays read
  }
  EXPECT_TRUE(h.host().events().empty());
}

// Runs the command through the door on its own thread, so the test can hold the store's gate.
std::future<testing::CallResult> call_later(ShellHarness& h, std::string name) {
  // The harness is captured by reference and must outlive the future; the name is copied. The
  // destructor of a future from std::async waits for its thread, so dropping the answer does not
  // abandon the call.
  return std::async(std::launch::async, [&h, name] { return h.call(name); });
}

TEST(StoreGate, RebuildAndWipeWaitForAStoreStepUnderWay) {
  for (const char* command : {"rebuild_chats", "wipe_all"}) {
    ShellHarness h;
    auto me = add_test_account(h.core(), kOwn);
    ingest_letter(h.core(), me, kOwn, {});
    // Ingest takes the gate shared, and this lock plays that part. A command that took the gate
    // merely shared would get past it and fail the check below; only an exclusive lock has to
    // wait.
    std::shared_lock ingest_under_way(*h.core().state().store_gate);
    auto answer = call_later(h, command);
    // Timeout means the command is still waiting. A slow machine cannot make this check fail
    // wrongly, though it could hide a command that does not wait. The check must be EXPECT:
    // returning early would destroy the future before the lock, and its destructor would wait for
    // a command that is itself waiting for the gate.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << command;
    ingest_under_way.unlock();
    auto r = answer.get();
    EXPECT_TRUE(r.ok) << command << ": " << r.text;
  }
}

TEST(StoreGate, SynchronisationStoresOnlyOutsideRebuildAndWipe) {
  ShellHarness h;
  auto me = add_test_account(h.core(), kOwn);
  // The batch below goes straight to the synchronisation's own ingest, so the test has to supply
  // the mailbox row that the input refers to.
  auto inbox = store::upsert_mailbox(h.core().store(), me, "INBOX", "inbox", 1);
  ASSERT_TRUE(inbox) << inbox.error().full_text();
  const auto context = h.core().sync_context();
  // Here the test plays the rebuild and holds the gate exclusively, which keeps out even the
  // shared lock of an ingest.
  std::unique_lock rebuild_under_way(*h.core().state().store_gate);
  auto stored = std::async(std::launch::async, [&] {
    auto raw = testing::letter_text({});
    ingest::IngestInput m;
    m.account_id = me;
    m.mailbox_id = *inbox;
    m.uid = 1;
    m.uidvalidity = 1;
    m.own_email = kOwn;
    m.folder_role = "inbox";
    // The parsed message and the raw text kept beside it come from the same string, so the two
    // agree.
    m.message = *mime::parse_message(raw, std::nullopt);
    m.raw = raw;
    std::vector<ingest::IngestInput> batch;
    batch.push_back(std::move(m));
    return context.ingest_batch(std::move(batch));
  });
  EXPECT_EQ(stored.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  rebuild_under_way.unlock();
  // After the gate opens the same batch goes through: it was delayed, not refused, and gives one
  // result for its one letter.
  auto results = stored.get();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok());
}

TEST(StoreGate, OnlyOneRegroupingAtATime) {
  ShellHarness h;
  auto me = add_test_account(h.core(), kOwn);
  // i % 7 gives the senders p0 to p6 and so seven chats: p0 and p1 have five letters each, the
  // others four. The Message-IDs use i itself, so all 30 letters are distinct.
  for (int i = 0; i < 30; ++i)
    ingest_letter(h.core(), me, kOwn,
                  {.from = fmt::format("P{} <p{}@example.org>", i % 7, i % 7), .message_id = fmt::format("<r{}@example.org>", i)});
  // The start-up regrouping on its own thread beside rebuilds through the door.
  auto startup = std::async(std::launch::async, [&] {
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(h.core().rebuild_chats());
      EXPECT_TRUE(h.core().ensure_grouping_version());
    }
  });
  // The answer must be 7 on each call, although the other thread is regrouping too; a count taken
  // in the middle of another regrouping could differ.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.call("rebuild_chats").text, "7");
  // Waits for the other thread to end, so the query below sees the store at rest.
  startup.get();
  auto db = h.core().store().lock();
  // Both conditions are needed: in SQL, NULL NOT IN (...) gives NULL rather than true, so a letter
  // without a chat would slip through the second test alone.
  auto orphans = db->prepare(
      "SELECT COUNT(*) FROM messages WHERE chat_id IS NULL OR chat_id NOT IN (SELECT id FROM chats)");
  ASSERT_TRUE(orphans.ok());
  ASSERT_TRUE(*orphans->step());
  EXPECT_EQ(orphans->column_int(0), 0);
}

TEST(WipeAll, EmptiesListsCountsAndFoldersWhileIdsKeepCounting) {
  ShellHarness h;
  auto me = add_test_account(h.core(), kOwn);
  auto stored = ingest_letter(h.core(), me, kOwn, {});
  // A draft as well, so that the empty draft list after the wipe means something.
  ASSERT_TRUE(h.core().save_draft(std::nullopt, {.account_id = me, .subject = "draft"}));
  // Files that no row in the database knows about must go too, so wiping cannot work from stored
  // file names. Each stream is a temporary and is closed at the end of its statement, before the
  // wipe starts.
  for (const char* folder : {"blobs", "attachments", "tmp"})
    std::ofstream(h.data_dir() / folder / "leftover") << "old mail";
  std::ofstream(h.data_dir() / "wrenpost.db-plain-backup") << "plain old mail";
  std::ofstream(h.data_dir() / "logs" / "keep.log") << "log";

  auto r = h.call("wipe_all");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");

  EXPECT_EQ(call_ok(h, "list_accounts"), json::array());
  EXPECT_EQ(call_ok(h, "storage_stats")["messages"], 0);
  EXPECT_EQ(call_ok(h, "storage_stats")["chats"], 0);
  EXPECT_EQ(call_ok(h, "storage_stats")["contacts"], 0);
  EXPECT_TRUE(h.core().list_chats(std::nullopt, true, -1, 0)->empty());
  EXPECT_TRUE(h.core().list_drafts(std::nullopt)->empty());
  for (const char* folder : {"blobs", "attachments", "tmp"}) {
    // The folders themselves must survive, only empty, since mail is stored again further down.
    EXPECT_TRUE(fs::is_directory(h.data_dir() / folder)) << folder;
    EXPECT_TRUE(fs::is_empty(h.data_dir() / folder)) << folder;
  }
  EXPECT_FALSE(fs::exists(h.data_dir() / "wrenpost.db-plain-backup"));
  EXPECT_TRUE(fs::exists(h.data_dir() / "logs" / "keep.log"));

  // The same address gets a higher id than before. Because ids are not reused after a wipe, an old
  // id held somewhere cannot come to mean a new account or letter.
  auto again = add_test_account(h.core(), kOwn);
  EXPECT_GT(again, me);
  EXPECT_GT(ingest_letter(h.core(), again, kOwn, {}).message_id, stored.message_id);
}

TEST(WipeAll, StopsEveryWatcherAndRunningSynchronisation) {
  ShellHarness h;
  auto first = add_test_account(h.core(), kOwn);
  auto second = add_test_account(h.core(), "second@example.org");
  // begin() hands out the stop flag of that account's watcher; the test keeps both flags to see
  // them raised.
  auto first_watcher = h.context().state().watchers.begin(first);
  auto second_watcher = h.context().state().watchers.begin(second);
  ASSERT_TRUE(first_watcher && second_watcher);
  const auto running = h.core().sync_context();
  const auto other_running = h.core().sync_context();
  // Shows that the flag starts lowered, so finding it raised later is the work of the wipe.
  ASSERT_FALSE(running.stop->load());

  ASSERT_TRUE(h.call("wipe_all").ok);
  EXPECT_TRUE((*first_watcher)->load());
  EXPECT_TRUE((*second_watcher)->load());
  EXPECT_TRUE(running.stop->load());
  EXPECT_TRUE(other_running.stop->load());
  // A synchronisation started afterwards runs.
  EXPECT_FALSE(h.core().sync_context().stop->load());
}

}  // namespace
}  // namespace wrenpost::shell
