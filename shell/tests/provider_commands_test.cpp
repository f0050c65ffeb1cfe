// The three read-only commands answered through the door: the account list and the provider table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/records.h"
#include "support/shell_harness.h"

namespace wrenpost::shell {
namespace {

using testing::ShellHarness;

// Reads the account list, the provider table and the provider chosen for an address through the
// command door, each test on a fresh shell. Accounts are created directly in the core, so the list
// is checked without a sign-in or a mail server. The order of accounts, of providers and of an
// account's keys is checked as well as the values.
TEST(ListAccounts, NoAccountsIsAnEmptyList) {
  ShellHarness h;
  auto r = h.call("list_accounts");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "[]");
}

TEST(ListAccounts, AnswersStoredAccountsInOrderWithEveryKey) {
  ShellHarness h;
  api::AccountConfig config{"Работа", "me@example.org", "Я", "custom",
                              {"imap.example.org", 993, api::Security::tls, "me"},
                              {"smtp.example.org", 587, api::Security::starttls, "me"}};
  ASSERT_TRUE(h.core().create_account(config));
  // Only the address changes, because a second account with the same one would be refused.
  config.email = "second@example.org";
  ASSERT_TRUE(h.core().create_account(config));
  auto r = h.call("list_accounts");
  ASSERT_TRUE(r.ok) << r.text;
  // ordered_json keeps the keys as they stand in the text; plain json would sort them and the
  // order check below would be lost.
  auto list = nlohmann::ordered_json::parse(r.text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["email"], "me@example.org");
  EXPECT_EQ(list[1]["email"], "second@example.org");
  std::vector<std::string> keys;
  for (auto& [key, value] : list[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "displayName", "email", "fromName", "provider", "imapHost",
                                            "imapPort", "smtpHost", "smtpPort", "lastSyncAt", "lastError",
                                            "syncState", "unreadCount"}));
  // An account that has not synced yet has a null time and the state "idle".
  EXPECT_TRUE(list[0]["lastSyncAt"].is_null());
  EXPECT_EQ(list[0]["syncState"], "idle");
  EXPECT_EQ(list[0]["smtpPort"], 587);
}

TEST(ListProviders, SixPresetsEndingWithCustom) {
  ShellHarness h;
  auto r = h.call("list_providers");
  ASSERT_TRUE(r.ok);
  auto list = nlohmann::json::parse(r.text);
  ASSERT_EQ(list.size(), 6u);
  std::vector<std::string> ids;
  for (auto& p : list) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"yandex", "mailru", "gmail", "yandex360", "mailru360", "custom"}));
  // The custom entry has no host and no domains: no address can match it by domain, so it is the
  // answer when nothing else fits.
  EXPECT_EQ(list[5]["imapHost"], "");
  EXPECT_TRUE(list[5]["domains"].empty());
}

TEST(DetectProvider, TakesTheDomainAfterTheLastAtSign) {
  ShellHarness h;
  struct Case {
    const char* email;
    const char* id;
  };
  // Blanks, angle brackets and capitals do not hinder the match. A subdomain does not count as its
  // parent domain, text without an at sign has no domain, and with two at signs only the part
  // after the second one decides.
  for (auto c : {Case{"  <User@GMAIL.com> ", "gmail"}, Case{"a@sub.gmail.com", "custom"}, Case{"nobody", "custom"},
                 Case{"a@x.org@gmail.com", "gmail"}, Case{"x@yandex.ru", "yandex"}, Case{"", "custom"}}) {
    auto r = h.call("detect_provider", nlohmann::json{{"email", c.email}}.dump());
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(nlohmann::json::parse(r.text)["id"], c.id) << c.email;
  }
}

}  // namespace
}  // namespace wrenpost::shell
