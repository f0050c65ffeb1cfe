// Pages around one message and across one correspondent's chats, chat flags, deletion and the raw
// source, through the command door on a store filled by the real ingest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/json_call.h"
#include "support/mail_fixture.h"
#include "support/shell_harness.h"

namespace wrenpost::shell {
namespace {

using nlohmann::json;
using testing::Letter;

// Runs the message and chat commands by name on a store of ingested letters and compares the ids,
// flags and text they answer with what the ingest returned. The fixture makes one account per
// test, letter() turns a correspondent, a subject and a minute into a stored message, and ok() and
// ids() reduce answers to plain values. The tests lay out their chats by one rule: letters with
// the same peer and subject share a chat, and another peer or subject opens another. Refusals go
// through h_.call, where the ok flag and the text can be read.
constexpr const char* kOwn = "me@example.test";

// GoogleTest builds a new fixture object for each test, so the harness, the account and the ids in
// one test have no bearing on the next.
class MessageCommands : public ::testing::Test {
 protected:
  void SetUp() override { account_ = testing::add_test_account(h_.core(), kOwn); }

  // Stores one letter and returns its message and chat ids. The minute must stay within 0 to 59,
  // as it goes straight into the Date header, and the tests pass rising minutes so that date order
  // and ingest order agree. The Message-ID is made of the minute, the peer and the subject's
  // length in bytes ("Тема" counts as 8 in UTF-8), so letters in one test should differ in the
  // minute.
  api::IngestResult letter(const std::string& peer, const std::string& subject, int minute) {
    Letter l;
    l.from = peer;
    l.subject = subject;
    l.date = fmt::format("Mon, 5 Feb 2024 10:{:02}:00 +0000", minute);
    l.message_id = fmt::format("<{}-{}-{}@example.org>", minute, peer, subject.size());
    return testing::ingest_letter(h_.core(), account_, kOwn, l);
  }

  json ok(std::string_view name, const json& args) { return testing::call_ok(h_, name, args); }

  // Keeps the order of the answer, so the comparisons below check the sorting too.
  std::vector<std::int64_t> ids(const json& list) {
    std::vector<std::int64_t> out;
    for (auto& item : list) out.push_back(item["id"]);
    return out;
  }

  testing::ShellHarness h_;
  std::int64_t account_ = 0;
};

TEST_F(MessageCommands, AroundClampsItsLimitAndRefusesAForeignAnchor) {
  std::vector<std::int64_t> messages;
  std::int64_t chat = 0;
  for (int i = 0; i < 9; ++i) {
    auto stored = letter("peer@example.org", "Тема", i);
    messages.push_back(stored.message_id);
    chat = stored.chat_id;
  }
  // A real message of another chat, so the empty answer it gets below is about the chat and not
  // about an unknown id.
  const auto other = letter("other@example.org", "Другое", 30);
  auto around = [&](std::int64_t anchor, std::int64_t limit, std::int64_t in_chat) {
    return ids(ok("list_messages_around", {{"chatId", in_chat}, {"messageId", anchor}, {"limit", limit}}));
  };
  // Limit 4 counts the anchor: one older message, the anchor at index 4 and two newer, oldest
  // first.
  EXPECT_EQ(around(messages[4], 4, chat), (std::vector<std::int64_t>{messages[3], messages[4], messages[5], messages[6]}));
  EXPECT_EQ(around(messages[4], 0, chat), (std::vector<std::int64_t>{messages[4]})) << "a limit below 1 is 1";
  // Only nine messages exist, so this shows that a huge limit is accepted, not where the upper
  // bound lies.
  EXPECT_EQ(around(messages[4], 5000, chat).size(), 9u);
  EXPECT_TRUE(around(other.message_id, 10, chat).empty()) << "the anchor is another chat's";
  // Comes last because the checks above need this message in the middle of the chat.
  ASSERT_TRUE(h_.call("delete_message", json{{"id", messages[4]}}.dump()).ok);
  EXPECT_TRUE(around(messages[4], 10, chat).empty()) << "a deleted anchor";
}

TEST_F(MessageCommands, PeerMessagesSpanTheCorrespondentsChatsArchivedOnlyWhenAsked) {
  const auto first = letter("peer@example.org", "Отпуск", 1);
  const auto second = letter("peer@example.org", "Отчёт", 2);
  // Shares its subject with the first letter but not its sender, so it would turn up below if
  // chats were matched by subject.
  letter("stranger@example.org", "Отпуск", 3);
  // Without two separate chats the rest would prove nothing, hence ASSERT.
  ASSERT_NE(first.chat_id, second.chat_id);
  ASSERT_TRUE(h_.call("set_chat_flag", json{{"id", second.chat_id}, {"flag", "archived"}, {"value", true}}.dump()).ok);

  // The chat id only serves to name the correspondent: the first chat's id is passed, yet the
  // second chat's message is expected back as well.
  auto peer = [&](bool archived) {
    return ids(ok("list_peer_messages", {{"chatId", first.chat_id}, {"limit", 200}, {"before", nullptr},
                                         {"includeArchived", archived}}));
  };
  EXPECT_EQ(peer(true), (std::vector<std::int64_t>{first.message_id, second.message_id}));
  EXPECT_EQ(peer(false), (std::vector<std::int64_t>{first.message_id}));
  // An unknown chat is an empty list, not an error. `before` is left out here and null above; both
  // are accepted.
  EXPECT_TRUE(ok("list_peer_messages", {{"chatId", 9999}, {"limit", 10}, {"includeArchived", true}}).empty());
}

TEST_F(MessageCommands, FlagTableAcceptsExactNamesOnly) {
  const auto chat = letter("peer@example.org", "Тема", 1).chat_id;
  // Reads the flags back through get_chat, so the checks see the stored state and not the answer
  // of set_chat_flag.
  auto flags = [&] {
    auto c = ok("get_chat", {{"id", chat}});
    return std::vector<bool>{c["isPinned"], c["isMuted"], c["isArchived"]};
  };
  struct Case {
    const char* flag;
    std::vector<bool> after;
  };
  // One chat serves all three rows, so the flags add up: after "muted" the expected state still
  // has pinned set, which also shows that setting one flag leaves the others alone.
  for (auto c : {Case{"pinned", {true, false, false}}, Case{"muted", {true, true, false}},
                 Case{"archived", {true, true, true}}}) {
    EXPECT_EQ(ok("set_chat_flag", {{"id", chat}, {"flag", c.flag}, {"value", true}}), nullptr);
    EXPECT_EQ(flags(), c.after) << c.flag;
  }
  // All three flags are on by now and the value sent is false, so a name matched loosely, by case
  // or with its blank trimmed, would clear a flag and fail the check after the loop.
  for (const char* wrong : {"Archived", "pinned ", "", "is_pinned"}) {
    auto r = h_.call("set_chat_flag", json{{"id", chat}, {"flag", wrong}, {"value", false}}.dump());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, fmt::format("неизвестный флаг {}", wrong));
  }
  EXPECT_EQ(flags(), (std::vector<bool>{true, true, true})) << "nothing changed";
  // An unknown chat is answered with null like a success; only a wrong name or a missing argument
  // is refused.
  EXPECT_EQ(ok("set_chat_flag", {{"id", 4242}, {"flag", "muted"}, {"value", true}}), nullptr);
  EXPECT_FALSE(h_.call("set_chat_flag", json{{"id", chat}, {"flag", "muted"}}.dump()).ok) << "value is required";
}

TEST_F(MessageCommands, DeletionsLeaveListsAndSearch) {
  const auto a = letter("peer@example.org", "Уникальнослово", 1);
  const auto b = letter("peer@example.org", "Уникальнослово", 2);
  const auto other = letter("other@example.org", "Второйчат", 3);
  // Asks the core's search directly, so a deletion made through a command is checked by another
  // path.
  auto hits = [&](const char* word) { return h_.core().search(word, std::nullopt, 50, 0).value().size(); };
  ASSERT_EQ(hits("Уникальнослово"), 2u);

  EXPECT_EQ(ok("delete_message", {{"id", a.message_id}}), nullptr);
  // The chat survives the first deletion because the second letter is still in it; a limit of -1
  // is accepted.
  EXPECT_EQ(ids(ok("list_messages", {{"chatId", a.chat_id}, {"limit", -1}})), (std::vector<std::int64_t>{b.message_id}));
  EXPECT_EQ(hits("Уникальнослово"), 1u);
  EXPECT_EQ(ok("delete_message", {{"id", b.message_id}}), nullptr);
  EXPECT_EQ(ok("get_chat", {{"id", a.chat_id}}), nullptr) << "the chat goes with its last visible message";

  EXPECT_EQ(ok("delete_chat", {{"id", other.chat_id}}), nullptr);
  EXPECT_EQ(ok("get_chat", {{"id", other.chat_id}}), nullptr);
  EXPECT_EQ(hits("Второйчат"), 0u);
  // Archived chats are included, so a chat that had merely been archived instead of removed would
  // show up here.
  EXPECT_TRUE(ok("list_chats", {{"includeArchived", true}, {"limit", -1}, {"offset", 0}}).empty());
  EXPECT_EQ(ok("delete_chat", {{"id", 4242}}), nullptr);
  EXPECT_EQ(ok("delete_message", {{"id", 4242}}), nullptr);
}

TEST_F(MessageCommands, RawMessageCutsItsHeadersAndAnswersDeletedOnes) {
  struct Case {
    const char* what;
    std::string raw;
    std::string headers;
  };
  // The headers end right before the empty line, so neither their last line break nor the empty
  // line is kept. Without an empty line the whole letter counts as headers, its closing CRLF
  // included.
  const Case cases[] = {
      {"CRLF CRLF", "Subject: a\r\nMessage-ID: <crlf@x>\r\n\r\nbody\r\n", "Subject: a\r\nMessage-ID: <crlf@x>"},
      {"LF LF", "Subject: b\nMessage-ID: <lf@x>\n\nbody\n", "Subject: b\nMessage-ID: <lf@x>"},
      {"no empty line", "Subject: c\r\nMessage-ID: <none@x>\r\n", "Subject: c\r\nMessage-ID: <none@x>\r\n"},
  };
  for (const auto& c : cases) {
    // These letters have neither From nor Date, and the ingest still stores them.
    const auto stored = testing::ingest_raw(h_.core(), account_, kOwn, c.raw);
    auto answer = ok("raw_message", {{"id", stored.message_id}});
    ASSERT_TRUE(answer.is_object()) << c.what;
    EXPECT_EQ(answer["headers"], c.headers) << c.what;
    EXPECT_EQ(answer["raw"], c.raw) << c.what;
    EXPECT_TRUE(answer["messageId"].is_string()) << c.what;
  }
  EXPECT_EQ(h_.call("raw_message", R"({"id":987})").text, "null");

  const auto deleted = letter("peer@example.org", "Тема", 1);
  // A second letter in the same chat keeps the chat alive, so this case is only about a deleted
  // message; the one after it covers a deleted chat.
  letter("peer@example.org", "Тема", 2);
  ASSERT_TRUE(h_.call("delete_message", json{{"id", deleted.message_id}}.dump()).ok);
  auto answer = ok("raw_message", {{"id", deleted.message_id}});
  EXPECT_THAT(answer["raw"].get<std::string>(), ::testing::HasSubstr("Subject: Тема")) << "a deleted message is still answered";

  // The last letter of a chat deleted: the chat goes, the letter is still answered.
  const auto last = letter("lone@example.org", "Последнее", 3);
  ASSERT_TRUE(h_.call("delete_message", json{{"id", last.message_id}}.dump()).ok);
  EXPECT_EQ(ok("get_chat", {{"id", last.chat_id}}), nullptr);
  answer = ok("raw_message", {{"id", last.message_id}});
  ASSERT_TRUE(answer.is_object()) << "the letter went with its chat";
  EXPECT_THAT(answer["raw"].get<std::string>(), ::testing::HasSubstr("Subject: Последнее"));
}

}  // namespace
}  // namespace wrenpost::shell
