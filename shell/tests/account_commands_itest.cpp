// Adding, testing and deleting password accounts through the command door, against the test
// Dovecot and the test SMTP server; the account's IDLE watcher and its "mail-arrived" event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shell_context.h"
#include "support/dovecot_env.h"
#include "support/fake_credentials.h"
#include "support/mail_fixture.h"
#include "support/mail_peers.h"
#include "support/shell_harness.h"
#include "support/smtp_env.h"

namespace wrenpost::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using nlohmann::json;
using testing::account_config_json;
using testing::ShellHarness;

// Registered while statics are initialised, so before the tests start. Googletest takes ownership:
// it sets the environment up ahead of the first test and deletes the object itself, so this
// pointer must not be deleted here.
static auto* const kSmtp = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::SmtpEnvironment);

// The config goes in as ready JSON and must be valid as it stands, while the password is dumped as
// a JSON string and may hold quotes or backslashes. Doubled braces are fmt's escape for one brace:
// cfg {} with the password a"b gives {"cfg":{},"password":"a\"b"}.
std::string add_args(const std::string& cfg, const std::string& password) {
  return fmt::format(R"({{"cfg":{},"password":{}}})", cfg, json(password).dump());
}

// A config whose IMAP and SMTP logins may belong to different test users.
std::string mixed_config(const std::string& imap_user, const std::string& smtp_user) {
  // Both logins start as imap_user's. Replacing the SMTP name alone leaves the address, hosts and
  // ports as that user's config has them.
  auto cfg = json::parse(account_config_json(imap_user));
  cfg["smtp"]["username"] = smtp_user;
  return cfg.dump();
}

std::size_t account_count(ShellHarness& h) { return json::parse(h.call("list_accounts").text).size(); }

TEST(AddAccount, GoodPasswordsStoreRowSecretsAndStartTheWatcher) {
  // eve's password begins like an XOAUTH2 response: it must still log in as a password.
  for (auto [user, password] : {std::pair{"alice", "alice-pass"}, std::pair{"eve", "user=not-a-token"}}) {
    // A harness per user: the check below expects a list of exactly one account, which a store
    // shared by both rounds would break.
    ShellHarness h(testing::trust_test_servers);
    auto r = h.call("add_account", add_args(account_config_json(user), password), std::chrono::seconds(60));
    ASSERT_TRUE(r.ok) << user << ": " << r.text;
    // A successful add_account answers the bare row id. std::stoll throws on text that does not
    // start with a number, so r.ok is asserted first.
    const std::int64_t id = std::stoll(r.text);
    auto accounts = json::parse(h.call("list_accounts").text);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]["id"], id);
    EXPECT_EQ(accounts[0]["email"], std::string(user) + "@example.test");
    // The one password is kept twice, under a key per server: for id 1 these are account:1:imap
    // and account:1:smtp.
    EXPECT_EQ(h.credentials().entries[fmt::format("account:{}:imap", id)], password);
    EXPECT_EQ(h.credentials().entries[fmt::format("account:{}:smtp", id)], password);
    // Asked without waiting, so the watcher has to be registered by the time add_account has
    // answered.
    EXPECT_TRUE(h.context().state().watchers.is_watching(id));
  }
}

TEST(AddAccount, FailedLoginsComposeTheirTextsAndStoreNothing) {
  struct Case {
    const char* what;
    std::string cfg;
    const char* password;
    std::vector<const char*> parts;  // expected beginnings, in order
  };
  // One password is tried on both servers, so a case chooses the refusing side by the user it
  // names there. With alice-pass, bob's login fails and alice's succeeds, whichever server each of
  // them stands for.
  const Case cases[] = {
      {"both refuse", account_config_json("alice"), "wrong", {"IMAP: сервер отклонил логин", "SMTP: SMTP недоступен"}},
      {"only SMTP refuses", mixed_config("alice", "bob"), "alice-pass", {"SMTP: SMTP недоступен"}},
      {"only IMAP refuses", mixed_config("bob", "alice"), "alice-pass", {"IMAP: сервер отклонил логин"}},
  };
  ShellHarness h(testing::trust_test_servers);
  for (const auto& c : cases) {
    auto r = h.call("add_account", add_args(c.cfg, c.password), std::chrono::seconds(60));
    ASSERT_FALSE(r.ok) << c.what;
    std::vector<std::string> parts;
    // Splits the answer at its separator, whose length is taken in bytes because the dot is not
    // ASCII. In UTF-8 "A · B" has the separator at 1, four bytes long: the first part is "A", the
    // next search starts at 5, finds nothing, and the rest, "B", becomes the last part.
    for (std::size_t start = 0;;) {
      auto at = r.text.find(" · ", start);
      parts.push_back(r.text.substr(start, at == std::string::npos ? at : at - start));
      if (at == std::string::npos) break;
      start = at + std::string(" · ").size();
    }
    // Fatal on purpose: the loop below indexes c.parts by the number of parts found.
    ASSERT_EQ(parts.size(), c.parts.size()) << c.what << ": " << r.text;
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_THAT(parts[i], StartsWith(c.parts[i])) << c.what;
  }
  EXPECT_EQ(account_count(h), 0u);
  // Rules out account secrets by their key prefix, so entries of another kind in the credential
  // store do not fail the test.
  EXPECT_TRUE(h.credentials().entries.empty() ||
              std::none_of(h.credentials().entries.begin(), h.credentials().entries.end(),
                           [](auto& e) { return e.first.starts_with("account:"); }));
}

TEST(AddAccount, DuplicateByNormalisedAddressIsRefusedAfterTheTest) {
  ShellHarness h(testing::trust_test_servers);
  ASSERT_TRUE(h.call("add_account", add_args(account_config_json("alice"), "alice-pass"), std::chrono::seconds(60)).ok);
  // Same login, but the address now differs in case and carries spaces and angle brackets. The
  // password is right, so the connection test passes and the refusal comes from the address, which
  // the answer quotes in its normalised form.
  auto again = h.call("add_account", add_args(account_config_json("alice", " <ALICE@Example.TEST> "), "alice-pass"),
                      std::chrono::seconds(60));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "ящик alice@example.test уже подключён");
  auto wrong = h.call("add_account", add_args(account_config_json("alice", "Alice@example.test"), "nope"),
                      std::chrono::seconds(60));
  EXPECT_THAT(wrong.text, StartsWith("IMAP: ")) << "the connection test comes before the duplicate check";
  EXPECT_EQ(account_count(h), 1u);
}

// A keyring that refuses the writes of one secret kind; the file beside it cannot be written either.
class RefusingKeyring : public testing::FakeCredentials {
 public:
  // The leading colon ties the match to the last part of a key: kind "imap" refuses account:1:imap
  // and lets account:1:smtp through.
  explicit RefusingKeyring(std::string kind) : suffix_(":" + std::move(kind)) {}
  // Keys of the other kind reach the fake store as usual. In the smtp round the imap secret can
  // therefore be stored first and has to be taken back.
  Status set(std::string_view user, std::string_view value) override {
    if (user.ends_with(suffix_)) return Error("хранилище заблокировано");
    return FakeCredentials::set(user, value);
  }

 private:
  std::string suffix_;
};

TEST(AddAccount, SecretThatCannotBeStoredTakesTheRowBack) {
  for (const char* kind : {"imap", "smtp"}) {
    // The test keeps a pointer of its own, to look into the keyring's entries once the command has
    // failed.
    auto keyring = std::make_shared<RefusingKeyring>(kind);
    ShellHarness h([&](api::CoreOptions& options) {
      testing::trust_test_servers(options);
      options.credentials = keyring;
    });
    // The fallback file is written through a temporary beside it: a folder in its place stops that.
    std::filesystem::create_directory(h.data_dir() / "secrets.tmp");
    auto r = h.call("add_account", add_args(account_config_json("alice"), "alice-pass"), std::chrono::seconds(60));
    EXPECT_FALSE(r.ok) << kind;
    EXPECT_EQ(account_count(h), 0u) << kind;
    // A failed answer carries no id, so the test counts on a fresh store numbering its first
    // account 1.
    EXPECT_FALSE(keyring->entries.contains("account:1:imap")) << kind << ": the stored imap secret goes too";
    EXPECT_FALSE(h.context().state().watchers.is_watching(1));
  }
}

TEST(TestAccount, NeverFailsAndCarriesBothTexts) {
  ShellHarness h(testing::trust_test_servers);
  auto imap = json::parse(account_config_json("alice"))["imap"];
  auto smtp = json::parse(account_config_json("alice"))["smtp"];
  auto good = h.call("test_account", json{{"imap", imap}, {"smtp", smtp}, {"password", "alice-pass"}}.dump(),
                     std::chrono::seconds(60));
  ASSERT_TRUE(good.ok) << good.text;
  // Compared as text, so the order of the keys and the written-out nulls are part of what is
  // checked.
  EXPECT_EQ(good.text, R"({"imapOk":true,"imapError":null,"smtpOk":true,"smtpError":null})");

  // The test counts on nothing listening on port 1: both connections fail before the password
  // matters. The command still answers ok and puts the failures into the result.
  imap["port"] = 1;
  imap["host"] = "127.0.0.1";
  smtp["port"] = 1;
  auto down = h.call("test_account", json{{"imap", imap}, {"smtp", smtp}, {"password", "x"}}.dump(),
                     std::chrono::seconds(60));
  ASSERT_TRUE(down.ok) << down.text;
  auto result = json::parse(down.text);
  EXPECT_EQ(result["imapOk"], false);
  EXPECT_EQ(result["smtpOk"], false);
  EXPECT_FALSE(result["imapError"].get<std::string>().empty());
  EXPECT_THAT(result["smtpError"].get<std::string>(), StartsWith("SMTP недоступен или логин отклонён: "));
  EXPECT_EQ(account_count(h), 0u);
}

TEST(DeleteAccount, RemovesRowThenSecretsThenStopsTheWatcher) {
  ShellHarness h(testing::trust_test_servers);
  auto added = h.call("add_account", add_args(account_config_json("bob"), "bob-pass"), std::chrono::seconds(60));
  ASSERT_TRUE(added.ok) << added.text;
  const std::int64_t id = std::stoll(added.text);
  // Taken before the delete, while the watcher is registered, so that its value can be read
  // afterwards.
  auto flag = h.context().state().watchers.stop_flag(id);
  ASSERT_TRUE(flag);

  auto r = h.call("delete_account", fmt::format(R"({{"id":{}}})", id));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(account_count(h), 0u);
  EXPECT_FALSE(h.credentials().entries.contains(fmt::format("account:{}:imap", id)));
  EXPECT_FALSE(h.credentials().entries.contains(fmt::format("account:{}:smtp", id)));
  EXPECT_TRUE(flag->load()) << "the watcher is told to stop";

  EXPECT_EQ(h.call("delete_account", R"({"id":777})").text, "null") << "an unknown id is no error";
}

TEST(IdleWatcher, MailArrivedReachesTheDesktopWhenTheServerDeliversMail) {
  ShellHarness h(testing::trust_test_servers);
  auto added = h.call("add_account", add_args(account_config_json("bob"), "bob-pass"), std::chrono::seconds(60));
  ASSERT_TRUE(added.ok) << added.text;
  const std::string id = added.text;
  // Answers the payload of the first mail-arrived event, or an empty string while there is none,
  // which the loops below take as "keep waiting".
  auto arrived = [&] {
    for (const auto& e : h.host().events())
      if (e.name == "mail-arrived") return e.payload;
    return std::string();
  };
  // The watcher may still be logging in when the first letter lands: keep delivering until it tells.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A round delivers one letter with a Message-ID of its own, then polls up to 20 times, 100 ms
  // apart. That is about 2 s a round, so some 30 letters at most before the deadline.
  for (int i = 0; arrived().empty() && std::chrono::steady_clock::now() < deadline; ++i) {
    testing::Letter letter;
    letter.to = "bob@example.test";
    letter.message_id = fmt::format("<arrived-{}@example.org>", i);
    testing::deliver_to("bob", "INBOX", testing::letter_text(letter));
    for (int wait = 0; wait < 20 && arrived().empty(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(arrived(), id) << "the payload is the bare account id";
}

}  // namespace
}  // namespace wrenpost::shell
