// The chat list, one chat, message pages and read marks, answered through the command door on a
// store filled by the real ingest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shell_context.h"
#include "commands/first_chat_page.h"
#include "support/json_call.h"
#include "support/mail_fixture.h"
#include "support/shell_harness.h"

namespace wrenpost::shell {
namespace {

using nlohmann::ordered_json;
using testing::Letter;

constexpr const char* kOwn = "me@example.test";

// An ordered_json keeps keys in the order they were read, so comparing this list checks their
// order in the answer as well as their names. A plain json object would sort them.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Turns a minute of the day into a Date header: 249 gives 04:09. The value must stay within 0 to
// 1439, or the hour passes 23.
std::string date_at(int minute) {
  return fmt::format("Mon, 5 Feb 2024 {:02}:{:02}:00 +0000", minute / 60, minute % 60);
}

class ChatCommands : public ::testing::Test {
 protected:
  void SetUp() override { account_ = testing::add_test_account(h_.core(), kOwn); }

  // One letter from `peer`, `minute` minutes into the day; answers its chat id.
  std::int64_t letter_from(const std::string& peer, int minute, const std::string& subject = "Встреча") {
    Letter l;
    l.from = peer;
    l.subject = subject;
    l.date = date_at(minute);
    // Built from the minute and a hash of peer and subject, so letters differing in one of these
    // get ids of their own. Repeating all three repeats the id.
    l.message_id = fmt::format("<{}.{}@example.org>", minute, std::hash<std::string>{}(peer + subject));
    return testing::ingest_letter(h_.core(), account_, kOwn, l).chat_id;
  }

  ordered_json call_ok(std::string_view name, const ordered_json& args) {
    return testing::call_ok<ordered_json>(h_, name, args);
  }

  // Keeps the order of the answer, which is what the list tests compare.
  std::vector<std::int64_t> chat_ids(const ordered_json& args) {
    std::vector<std::int64_t> ids;
    for (auto& chat : call_ok("list_chats", args)) ids.push_back(chat["id"]);
    return ids;
  }

  testing::ShellHarness h_;
  std::int64_t account_ = 0;
};

TEST_F(ChatCommands, ListChatsFiltersOrdersAndPages) {
  // The minutes are the ages: the chat dated 1 is the oldest of this account's three and the one
  // dated 3 the newest. The test needs the distinct dates, since the expected order rests on them.
  const auto old_chat = letter_from("a@example.org", 1);
  const auto middle = letter_from("b@example.org", 2);
  const auto newest = letter_from("c@example.org", 3);
  const auto other_account = testing::add_test_account(h_.core(), "other@example.test");
  Letter l;
  l.from = "d@example.org";
  l.to = "other@example.test";
  // Minute 0 makes the other account's chat older than the rest, so it comes last when both
  // accounts are listed.
  l.date = date_at(0);
  const auto foreign = testing::ingest_letter(h_.core(), other_account, "other@example.test", l).chat_id;
  ASSERT_TRUE(h_.core().set_chat_flag(old_chat, 0, true));   // pinned
  ASSERT_TRUE(h_.core().set_chat_flag(middle, 2, true));     // archived

  struct Case {
    const char* what;
    ordered_json args;
    std::vector<std::int64_t> ids;
  };
  // With archived chats shown the full order is old_chat, newest, middle: the pin lifts the oldest
  // to the top and the others follow by date, 3 before 2. Limit 1 with offset 1 therefore picks
  // newest, and a negative offset starts at old_chat. Limit -1 sets no bound, while 0 gives an
  // empty list.
  const Case cases[] = {
      {"pinned first, archived hidden", {{"accountId", account_}, {"includeArchived", false}, {"limit", 200}, {"offset", 0}},
       {old_chat, newest}},
      {"archived shown", {{"accountId", account_}, {"includeArchived", true}, {"limit", 200}, {"offset", 0}},
       {old_chat, newest, middle}},
      {"every account when null", {{"accountId", nullptr}, {"includeArchived", true}, {"limit", -1}, {"offset", 0}},
       {old_chat, newest, middle, foreign}},
      {"missing account means null", {{"includeArchived", true}, {"limit", -1}, {"offset", 0}},
       {old_chat, newest, middle, foreign}},
      {"limit and offset", {{"accountId", account_}, {"includeArchived", true}, {"limit", 1}, {"offset", 1}}, {newest}},
      {"negative offset counts as 0", {{"accountId", account_}, {"includeArchived", true}, {"limit", 1}, {"offset", -4}},
       {old_chat}},
      {"limit 0", {{"accountId", account_}, {"includeArchived", true}, {"limit", 0}, {"offset", 0}}, {}},
      {"offset past the end", {{"accountId", account_}, {"includeArchived", true}, {"limit", 5}, {"offset", 9}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_ids(c.args), c.ids) << c.what;
}

TEST_F(ChatCommands, GetChatWritesEveryKeyOrNull) {
  const auto chat = letter_from("Анна <anna@example.org>", 5, "Отчёт");
  auto answer = call_ok("get_chat", {{"id", chat}});
  // The whole list is compared, so a key that is added, dropped or moved fails here and has to be
  // changed in step with the interface that reads it.
  EXPECT_EQ(keys_of(answer),
            (std::vector<std::string>{"id", "accountId", "title", "subtitle", "peerEmail", "isGroup", "unreadCount",
                                      "isPinned", "isMuted", "isArchived", "lastMessageAt", "lastMessagePreview",
                                      "lastMessageFromMe", "subjectKey", "messageCount", "hasAttachments"}));
  EXPECT_EQ(answer["peerEmail"], "anna@example.org");
  EXPECT_EQ(answer["unreadCount"], 1);
  EXPECT_EQ(answer["messageCount"], 1);
  EXPECT_EQ(answer["lastMessageAt"], "2024-02-05T00:05:00Z");

  // Called without the helper, to see the raw answer: an unknown chat is a success whose text is
  // null.
  auto missing = h_.call("get_chat", R"({"id":987654})");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.text, "null");
}

TEST_F(ChatCommands, ListMessagesPagesNewestOldestFirstWithBeforeExclusive) {
  std::int64_t chat = 0;
  // One peer and one subject put the 250 letters into one chat, dated minute 0 to 249, so the id
  // kept from the last round stands for them all.
  for (int i = 0; i < 250; ++i) chat = letter_from("peer@example.org", i);
  // The newest 200 are minutes 50 to 249, listed upwards: the page begins at 00:50 and ends at 249
  // = 4 * 60 + 9, which is 04:09.
  auto page = call_ok("list_messages", {{"chatId", chat}, {"limit", 200}, {"before", nullptr}});
  ASSERT_EQ(page.size(), 200u);
  EXPECT_EQ(page.front()["date"], "2024-02-05T00:50:00Z") << "the newest 200 of 250";
  EXPECT_EQ(page.back()["date"], "2024-02-05T04:09:00Z") << "oldest first";
  EXPECT_EQ(page.front()["subject"], "Встреча");

  // The page before the first one leaves out the message dated exactly at `before`.
  auto older = call_ok("list_messages", {{"chatId", chat}, {"limit", 100}, {"before", page.front()["date"]}});
  ASSERT_EQ(older.size(), 50u);
  EXPECT_EQ(older.back()["date"], "2024-02-05T00:49:00Z");
  EXPECT_EQ(call_ok("list_messages", {{"chatId", chat}, {"limit", 3}}),
            call_ok("list_messages", {{"chatId", chat}, {"limit", 3}, {"before", nullptr}}))
      << "a missing before is a null before";
  EXPECT_EQ(call_ok("list_messages", {{"chatId", chat}, {"limit", -1}}).size(), 250u);
  // An unknown chat answers an empty list, not null as get_chat does.
  EXPECT_EQ(call_ok("list_messages", {{"chatId", 424242}, {"limit", 10}}), ordered_json::array());
}

TEST_F(ChatCommands, MessageRecordCarriesEveryKeyInOrder) {
  Letter l;
  l.from = "Ольга <olga@example.org>";
  // One recipient with a display name and one without, to show that a missing name is written as
  // null and not as an empty string.
  l.to = "Я <me@example.test>, third@example.org";
  l.message_id = "<first@example.org>";
  // Each header line ends in CRLF, as it has to where it is set among the letter's other headers.
  // The two References ids must come back in this order.
  l.extra_headers = "Cc: copy@example.org\r\nReferences: <root@example.org> <first-parent@example.org>\r\n";

  const auto chat = testing::ingest_letter(h_.core(), account_, kOwn, l).chat_id;
  auto page = call_ok("list_messages", {{"chatId", chat}, {"limit", 10}});
  ASSERT_EQ(page.size(), 1u);
  const auto& m = page[0];
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"id", "chatId", "accountId", "fromMe", "fromName", "fromEmail", "to",
                                                  "cc", "bcc", "subject", "date", "text", "html", "hidden",
                                                  "attachments", "isRead", "isDraft", "isOutgoingPending", "hasHtml",
                                                  "messageIdHeader", "inReplyTo", "references", "sizeBytes"}));
  EXPECT_EQ(m["chatId"], chat);
  EXPECT_EQ(m["fromName"], "Ольга");
  EXPECT_EQ(m["to"], ordered_json::parse(R"([{"name":"Я","email":"me@example.test"},{"name":null,"email":"third@example.org"}])"));
  EXPECT_EQ(m["cc"].size(), 1u);
  // A letter without Bcc still carries the key, holding an empty list.
  EXPECT_EQ(m["bcc"], ordered_json::array());
  EXPECT_EQ(m["text"], "Текст письма");
  EXPECT_EQ(m["references"], ordered_json::parse(R"(["<root@example.org>","<first-parent@example.org>"])"));
  EXPECT_EQ(m["messageIdHeader"], "<first@example.org>");
  EXPECT_GT(m["sizeBytes"].get<std::int64_t>(), 0);
}

TEST_F(ChatCommands, MarkChatReadZeroesTheCounterAndBringsItBack) {
  // Same peer and subject as the next letter, so both land in one chat and the counter starts at
  // 2.
  letter_from("peer@example.org", 1);
  const auto chat = letter_from("peer@example.org", 2);
  // Asks the store anew at each use, so the value is the one after the latest mark.
  auto unread = [&] { return call_ok("get_chat", {{"id", chat}})["unreadCount"].get<int>(); };
  ASSERT_EQ(unread(), 2);
  EXPECT_EQ(call_ok("mark_chat_read", {{"id", chat}, {"read", true}}), nullptr);
  EXPECT_EQ(unread(), 0);
  for (auto& m : call_ok("list_messages", {{"chatId", chat}, {"limit", -1}})) EXPECT_EQ(m["isRead"], true);
  EXPECT_EQ(call_ok("mark_chat_read", {{"id", chat}, {"read", false}}), nullptr);
  // Marking unread brings back the count of both received letters, not merely a 1 to flag the
  // chat.
  EXPECT_EQ(unread(), 2);
  EXPECT_EQ(call_ok("mark_chat_read", {{"id", 99999}, {"read", true}}), nullptr) << "an unknown chat is no error";
}

// The counter covers received letters. A chat holding nothing but the user's own has none to
// count, so marking it unread leaves 0.
TEST_F(ChatCommands, SentOnlyChatStaysAtZeroUnreadWhenMarkedUnread) {
  Letter l;
  l.from = kOwn;
  l.to = "peer@example.org";
  const auto chat = testing::ingest_letter(h_.core(), account_, kOwn, l, "sent", true).chat_id;
  EXPECT_EQ(call_ok("mark_chat_read", {{"id", chat}, {"read", false}}), nullptr);
  EXPECT_EQ(call_ok("get_chat", {{"id", chat}})["unreadCount"], 0);
}

TEST_F(ChatCommands, IllTypedArgumentsChangeNothing) {
  const auto chat = letter_from("peer@example.org", 1);
  struct Case {
    const char* name;
    std::string args;
  };
  // The arguments fail for one reason apiece: an id given as text, a number for a boolean, a
  // missing read, a limit given as text, a number for a date. The list_chats case also lacks
  // accountId, but that is allowed and means null.
  const Case cases[] = {
      {"get_chat", fmt::format(R"({{"id":"{}"}})", chat)},
      {"mark_chat_read", fmt::format(R"({{"id":{},"read":1}})", chat)},
      {"mark_chat_read", fmt::format(R"({{"id":{}}})", chat)},
      {"list_chats", R"({"includeArchived":false,"limit":"200","offset":0})"},
      {"list_messages", fmt::format(R"({{"chatId":{},"limit":10,"before":5}})", chat)},
  };
  for (const auto& c : cases) {
    auto r = h_.call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name << " " << c.args;
    EXPECT_THAT(r.text, ::testing::HasSubstr(fmt::format("for command `{}`", c.name)));
  }
  // Still 1, so the two refused mark_chat_read calls stopped before touching the store.
  EXPECT_EQ(call_ok("get_chat", {{"id", chat}})["unreadCount"], 1);
}

// The page read while the window starts is what list_chats answers for its arguments, and those are
// the interface's first: its one account's chats, or every account's when there are none or several.
TEST_F(ChatCommands, TheFirstPageIsReadWithTheInterfacesFirstArguments) {
  letter_from("a@example.org", 1);
  letter_from("b@example.org", 2);
  auto page = commands::read_first_chat_page(h_.core());
  ASSERT_TRUE(page);
  // Compared as text: the kept page is handed out in place of a real answer, so it has to match
  // one byte for byte.
  EXPECT_EQ(page->answer, h_.call("list_chats", R"({"accountId":)" + std::to_string(account_) +
                                                    R"(,"includeArchived":false,"limit":200,"offset":0})").text);

  api::AccountDto one, other;
  one.id = 7;
  other.id = 9;
  // A single account gives its own id, here 7. None or two give no id, which list_chats takes as
  // every account.
  const struct {
    std::vector<api::AccountDto> accounts;
    std::optional<std::int64_t> account_id;
  } cases[] = {{{}, std::nullopt}, {{one}, 7}, {{one, other}, std::nullopt}};
  for (const auto& c : cases) {
    const ListChatsArgs args = commands::first_chat_page_args(c.accounts);
    EXPECT_EQ(args.account_id, c.account_id) << c.accounts.size() << " accounts";
    EXPECT_FALSE(args.include_archived);
    EXPECT_EQ(args.limit, 200);
    EXPECT_EQ(args.offset, 0);
  }
}

// The kept page answers only the first list_chats, only for its own arguments, and only while
// nothing was written to the store since it was read.
TEST_F(ChatCommands, TheFirstPageIsServedOnceAndOnlyWhileTheStoreIsUnchanged) {
  const auto chat = letter_from("a@example.org", 1);
  letter_from("b@example.org", 2);
  const std::string first = R"({"accountId":)" + std::to_string(account_) + R"(,"includeArchived":false,"limit":200,"offset":0})";
  const std::string kept = R"(["the kept page"])";  // told apart from any answer the store gives
  // Only the first case may be served. The second names no account: with one account in the store
  // it would list the same chats, yet the arguments differ, so the page is not used.
  const struct {
    const char* what;
    std::string args;
    std::string write_between;  // a command that writes, or none
    bool served;
  } cases[] = {
      {"the same arguments, nothing written", first, "", true},
      {"every account's chats", R"({"includeArchived":false,"limit":200,"offset":0})", "", false},
      {"the next page", R"({"accountId":)" + std::to_string(account_) + R"(,"includeArchived":false,"limit":200,"offset":200})", "",
       false},
      {"a chat marked read in between", first, "mark_chat_read", false},
      {"a chat pinned in between", first, "set_chat_flag", false},
  };
  for (const auto& c : cases) {
    // Read anew in each round, after the writes of earlier rounds, so that just the write made
    // below can outdate it.
    auto page = commands::read_first_chat_page(h_.core());
    ASSERT_TRUE(page) << c.what;
    // The real answer is swapped for a marker; otherwise a served page and a fresh one would look
    // the same.
    page->answer = kept;
    h_.context().state().first_chats.keep(std::move(page));
    if (c.write_between == "mark_chat_read")
      ASSERT_TRUE(h_.call("mark_chat_read", R"({"id":)" + std::to_string(chat) + R"(,"read":true})").ok);
    else if (c.write_between == "set_chat_flag")
      ASSERT_TRUE(h_.call("set_chat_flag", R"({"id":)" + std::to_string(chat) + R"(,"flag":"pinned","value":true})").ok);
    // The first list_chats after keeping the page, with the case's own arguments.
    EXPECT_EQ(h_.call("list_chats", c.args).text == kept, c.served) << c.what;
    // Asked with the matching arguments, yet the page must be gone, even when the call before did
    // not match it. A page left over from a mismatch would otherwise turn up later.
    EXPECT_NE(h_.call("list_chats", first).text, kept) << c.what << ": a second list_chats was served the kept page";
  }
}

}  // namespace
}  // namespace wrenpost::shell
