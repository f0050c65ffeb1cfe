// Drafts and the AI provider presets through the door.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_call.h"
#include "support/mail_fixture.h"
#include "support/shell_harness.h"

namespace wrenpost::shell {
namespace {

using nlohmann::json;
using testing::call_ok;
using testing::ShellHarness;

// Calls the draft and AI preset commands by name with JSON arguments, on a fresh shell for each
// test, and judges them by the JSON they answer. draft() builds a complete draft argument with the
// subject as its marker, and subjects() reduces a list answer to those markers so that whole lists
// can be compared. Input that should succeed goes through call_ok, which hands back the parsed
// answer, while input that should be refused goes through h.call, whose result carries ok and
// text.
json draft(std::int64_t account_id, const std::string& subject) {
  return {{"accountId", account_id}, {"chatId", nullptr}, {"inReplyTo", nullptr}, {"references", json::array()},
          {"subject", subject}, {"bodyText", "text of " + subject},
          {"to", json::array({{{"name", "Bob"}, {"email", "bob@example.org"}}})}, {"cc", json::array()},
          {"bcc", json::array()}};
}

// Keeps the order of the answer, so a caller can check the sorting with front() or ignore it with
// UnorderedElementsAre.
std::vector<std::string> subjects(const json& drafts) {
  std::vector<std::string> out;
  for (const auto& d : drafts) out.push_back(d["subject"]);
  return out;
}

TEST(Drafts, SavedListedOverwrittenAndDeleted) {
  ShellHarness h;
  auto me = testing::add_test_account(h.core(), "me@example.test");
  auto other = testing::add_test_account(h.core(), "other@example.org");
  json first = call_ok(h, "save_draft", {{"id", nullptr}, {"draft", draft(me, "first")}});
  // The id is left out here and null in the save above; both forms create a new draft.
  json second = call_ok(h, "save_draft", {{"draft", draft(me, "second")}});
  call_ok(h, "save_draft", {{"id", nullptr}, {"draft", draft(other, "elsewhere")}});
  ASSERT_TRUE(first.is_number_integer());
  EXPECT_NE(first, second);

  json mine = call_ok(h, "list_drafts", {{"accountId", me}});
  EXPECT_THAT(subjects(mine), ::testing::UnorderedElementsAre("first", "second"));
  EXPECT_EQ(mine[0]["to"][0]["email"], "bob@example.org");
  // Without accountId the list spans both accounts: two drafts of `me` and one of `other`.
  EXPECT_EQ(call_ok(h, "list_drafts", json::object()).size(), 3u);

  // Overwriting keeps the id and the account, whatever the new draft says.
  EXPECT_EQ(call_ok(h, "save_draft", {{"id", first}, {"draft", draft(other, "first, edited")}}), first);
  mine = call_ok(h, "list_drafts", {{"accountId", me}});
  EXPECT_EQ(subjects(mine).front(), "first, edited");  // most recently updated first
  EXPECT_EQ(mine.front()["accountId"], me);

  EXPECT_EQ(call_ok(h, "delete_draft", {{"id", second}}), json(nullptr));
  // An id that no draft has gets the same null as a real deletion, so deleting twice is not an
  // error.
  EXPECT_EQ(call_ok(h, "delete_draft", {{"id", 999}}), json(nullptr));
  EXPECT_EQ(subjects(call_ok(h, "list_drafts", {{"accountId", me}})), std::vector<std::string>{"first, edited"});
}

TEST(Drafts, FaultyDraftIsRefusedAndNothingChanges) {
  ShellHarness h;
  auto me = testing::add_test_account(h.core(), "me@example.test");
  call_ok(h, "save_draft", {{"id", nullptr}, {"draft", draft(me, "kept")}});
  // Each broken draft starts from a complete one and spoils a single key, so the refusal can only
  // come from that key.
  json no_subject = draft(me, "x");
  no_subject.erase("subject");
  json bad_to = draft(me, "x");
  bad_to["to"] = "bob@example.org";
  // The last two rows have no draft key at all.
  for (const json& args : {json{{"id", nullptr}, {"draft", no_subject}}, json{{"id", nullptr}, {"draft", bad_to}},
                           json{{"id", nullptr}, {"draft", "text"}}, json{{"id", nullptr}}, json{{"id", "1"}}}) {
    auto r = h.call("save_draft", args.dump());
    EXPECT_FALSE(r.ok) << args.dump();
    EXPECT_FALSE(r.text.empty());
  }
  EXPECT_EQ(subjects(call_ok(h, "list_drafts", {{"accountId", nullptr}})), std::vector<std::string>{"kept"});
}

TEST(AiProviders, SevenPresetsStartingWithTheDefault) {
  ShellHarness h;
  json list = call_ok(h, "list_ai_providers", json::object());
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0]["id"], "deepseek");
  // The first preset matches the provider and base URL in the default settings that
  // records_test.cpp pins, so a change to one has to be made in the other.
  EXPECT_EQ(list[0]["baseUrl"], "https://api.deepseek.com/v1");
  for (const auto& p : list) {
    for (const char* key : {"id", "name", "baseUrl", "defaultModel", "requiresKey", "note"})
      EXPECT_TRUE(p.contains(key)) << key;
  }
}

}  // namespace
}  // namespace wrenpost::shell
