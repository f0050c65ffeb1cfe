// Search, contact suggestions and drafts through the command door, on a store filled by the real
// ingest: blank and hostile queries, the two kinds of answer, and a draft's life.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/mail_fixture.h"
#include "support/shell_harness.h"

namespace wrenpost::shell {
namespace {

using nlohmann::json;
using testing::Letter;

constexpr const char* kOwn = "me@example.test";

// gtest builds a new fixture object for each test, so every test starts with its own harness
// holding this one account and none of the letters or drafts of another test.
class SearchAndDrafts : public ::testing::Test {
 protected:
  void SetUp() override { account_ = testing::add_test_account(h_.core(), kOwn); }

  std::int64_t letter(const std::string& from, const std::string& subject, const std::string& body, int minute) {
    Letter l;
    l.from = from;
    l.subject = subject;
    l.body = body;
    l.date = fmt::format("Mon, 5 Feb 2024 10:{:02}:00 +0000", minute);
    l.message_id = fmt::format("<s{}@example.org>", minute);
    return testing::ingest_letter(h_.core(), account_, kOwn, l).message_id;
  }

  // A refused query is recorded as a failure and gives an empty array, so a loop over many queries
  // goes on to the next one.
  json search(const std::string& query, std::int64_t limit = 40) {
    auto r = h_.call("search", json{{"query", query}, {"accountId", nullptr}, {"limit", limit}, {"offset", 0}}.dump());
    EXPECT_TRUE(r.ok) << query << ": " << r.text;
    return r.ok ? json::parse(r.text) : json::array();
  }

  testing::ShellHarness h_;
  std::int64_t account_ = 0;
};

TEST_F(SearchAndDrafts, BlankQueriesAnswerTheNewestAndHostileOnesNeverFail) {
  // 300 ASCII characters are well past the 120 kept in a snippet, and one byte each, so size(),
  // which counts bytes, can be compared with 120 characters.
  const std::string long_body(300, 'x');
  const auto older = letter("a@example.org", "Отчёт за квартал", "Квартальный отчёт готов", 1);
  const auto newer = letter("b@example.org", "Длинное", long_body, 2);
  // None of these holds a letter or digit, so they must be answered as the empty query is: all
  // letters, newest first.
  for (const char* blank : {"", "   ", "\"()\"", "()", "*"}) {
    auto hits = search(blank);
    ASSERT_EQ(hits.size(), 2u) << "[" << blank << "]";
    EXPECT_EQ(hits[0]["messageId"], newer);
    EXPECT_EQ(hits[0]["snippet"].get<std::string>().size(), 120u) << "the first 120 characters";
    EXPECT_EQ(hits[1]["messageId"], older);
  }
  // The check sits inside search(), which expects an ok answer; what these queries find is left
  // open.
  for (const char* hostile : {"\"", "a OR", "NEAR(", "x AND NOT", "\"unterminated", "-", "^*", "subject:", "'; DROP TABLE messages; --"})
    search(hostile);
  EXPECT_EQ(search("").size(), 2u) << "nothing was harmed";
}

TEST_F(SearchAndDrafts, WordsArePrefixesAndAllMustMatch) {
  const auto report = letter("a@example.org", "Отчёт за квартал", "Квартальный отчёт готов", 1);
  letter("b@example.org", "Отчёт", "Только отчёт", 2);
  // "квартал" starts words of the first letter ("квартал", "Квартальный") and "отч" starts
  // "Отчёт". The second letter has only the latter, so one hit remains. The words also stand in
  // another order than in the subject.
  auto hits = search("квартал отч");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["messageId"], report);
  EXPECT_THAT(hits[0]["snippet"].get<std::string>(), ::testing::HasSubstr("<b>"));
  EXPECT_EQ(hits[0]["subject"], "Отчёт за квартал");
  EXPECT_EQ(hits[0]["chatTitle"].is_string(), true);
  EXPECT_EQ(search("отчёт").size(), 2u);
  // Two letters match, as the line above shows, so a single hit can only come from the limit.
  EXPECT_EQ(search("отчёт", 1).size(), 1u);
}

TEST_F(SearchAndDrafts, ContactsByTrimmedLowerCasedPrefix) {
  letter("Анна Петрова <Anna@Example.org>", "a", "a", 1);
  letter("Boris Ivanov <boris@example.org>", "b", "b", 2);
  // Returns just the addresses, in the order of the answer.
  auto suggest = [&](const std::string& prefix) {
    auto r = h_.call("suggest_contacts", json{{"prefix", prefix}, {"limit", 10}}.dump());
    EXPECT_TRUE(r.ok) << r.text;
    std::vector<std::string> emails;
    for (auto& a : json::parse(r.text)) emails.push_back(a["email"]);
    return emails;
  };
  EXPECT_EQ(suggest("  ANNA "), (std::vector<std::string>{"anna@example.org"}));
  EXPECT_EQ(suggest("IVANOV"), (std::vector<std::string>{"boris@example.org"})) << "names match too";
  // The empty prefix filters nothing out; only a lower bound is checked, so further stored
  // contacts do not break the test.
  EXPECT_GE(suggest("").size(), 2u);
}

TEST_F(SearchAndDrafts, DraftLifeAndFaultyDrafts) {
  const json draft = {{"accountId", account_}, {"chatId", nullptr}, {"references", json::array()},
                      {"subject", "Черновик"}, {"bodyText", "Текст"}, {"to", {{{"email", "x@example.org"}}}},
                      {"cc", json::array()}, {"bcc", json::array()}};
  // A null id and a missing id both create a new draft. The answer is the bare id as text, which
  // is why std::stoll can read it further down.
  auto first = h_.call("save_draft", json{{"id", nullptr}, {"draft", draft}}.dump());
  auto second = h_.call("save_draft", json{{"draft", draft}}.dump());
  ASSERT_TRUE(first.ok && second.ok) << first.text << second.text;
  EXPECT_NE(first.text, second.text);

  json changed = draft;
  changed["subject"] = "Исправлено";
  // With the id of a stored draft the same call updates it and answers the same id; the count of
  // two below shows that no third row appeared.
  EXPECT_EQ(h_.call("save_draft", json{{"id", std::stoll(first.text)}, {"draft", changed}}.dump()).text, first.text);

  auto drafts = json::parse(h_.call("list_drafts", R"({"accountId":null})").text);
  ASSERT_EQ(drafts.size(), 2u);
  // The first draft was created before the second but saved again after it, so the order follows
  // the last update and not the creation.
  EXPECT_EQ(drafts[0]["id"], std::stoll(first.text)) << "most recently updated first";
  EXPECT_EQ(drafts[0]["subject"], "Исправлено");

  struct Case {
    json draft;
    const char* error;
  };
  // A full draft with one field taken out: an absent list is refused, while the empty "cc" array
  // in the draft above is accepted.
  json no_cc = draft;
  no_cc.erase("cc");
  for (const auto& c : {Case{no_cc, "missing field `cc`"}, Case{json("text"), "struct DraftInput"},
                        Case{json::array(), "struct DraftInput"}}) {
    auto r = h_.call("save_draft", json{{"draft", c.draft}}.dump());
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.text, ::testing::HasSubstr(c.error));
    EXPECT_THAT(r.text, ::testing::Not(::testing::HasSubstr("save_draft"))) << "the reader's message alone";
  }
  EXPECT_FALSE(h_.call("save_draft", R"({"id":null})").ok) << "draft is required";

  EXPECT_EQ(h_.call("delete_draft", json{{"id", std::stoll(first.text)}}.dump()).text, "null");
  // Deleting an id that no draft has is answered just like a real deletion.
  EXPECT_EQ(h_.call("delete_draft", R"({"id":4242})").text, "null");
  EXPECT_EQ(json::parse(h_.call("list_drafts", json{{"accountId", account_}}.dump()).text).size(), 1u);
}

}  // namespace
}  // namespace wrenpost::shell
