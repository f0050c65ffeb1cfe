// The browser sign-in commands with the fake OAuth provider and fake browser, and a Gmail mailbox
// connected end to end against the test Dovecot and SMTP server (their XOAUTH2 accepts the fake
// provider's tokens).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shell_context.h"
#include "support/fake_credentials.h"
#include "support/fake_oauth_provider.h"
#include "support/mail_peers.h"
#include "support/shell_harness.h"
#include "support/smtp_env.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace wrenpost::shell {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;
using testing::FakeOAuthProvider;
using testing::ShellHarness;

// Signs in through a fake OAuth provider and a scripted browser, then checks the commands'
// answers, the account list, the keyring and the log. harness() points the core at the fake, saves
// a client id and secret, and swaps the mail server lookup for one that returns the test servers
// and counts its calls, so a test can tell how far a sign-in got. grant_refresh() switches refresh
// tokens on or off at the provider, and TearDown switches them back on. The SMTP environment is
// registered before main; GoogleTest owns it and sets it up before the first test.
static auto* const kSmtp = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::SmtpEnvironment);

// Given to calls that run a whole sign-in. It is well above the 20 seconds the harness allows for
// the browser, so the command's own limit ends a stuck sign-in first.
constexpr auto kLong = std::chrono::seconds(120);
constexpr const char* kNoRefresh =
    "Google не выдал refresh_token: доступ будет потерян через час. Отзовите доступ приложения в аккаунте Google и "
    "войдите заново.";

class OAuthCommands : public testing::FakeOAuthProviderSuite {
 protected:
  void TearDown() override { grant_refresh(true); }

  // A harness whose sign-ins go to the fake provider with the fake browser in `mode`.
  std::unique_ptr<ShellHarness> harness(const std::string& mode = "right", bool with_client = true,
                                        std::shared_ptr<testing::FakeCredentials> keyring = nullptr) {
    // The callback edits the options that the shell's core is built with, so the provider's
    // certificate, its endpoints and the keyring are in place before any command runs.
    auto h = std::make_unique<ShellHarness>([&](api::CoreOptions& options) {
      testing::trust_test_servers(options);
      options.oauth.http.ca_pem = provider_->ca_pem();
      options.oauth.endpoints = provider_->endpoints();
      options.oauth.sign_in.browser = provider_->browser(mode, report_.path() / "browser.jsonl");
      options.oauth.sign_in.timeouts.oauth_sign_in = Millis(20'000);
      if (keyring) options.credentials = keyring;
    });
    // Without these settings a provider exists only if the build carries its own client, which is
    // what MissingClientsAreNamedAtOnce depends on.
    if (with_client) {
      api::Settings settings;
      settings.google_client_id = FakeOAuthProvider::kClientId;
      settings.google_client_secret = FakeOAuthProvider::kClientSecret;
      // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
      // return the harness.
      EXPECT_TRUE(h->core().save_settings(settings));
    }
    // Ignores the address it is asked about. The lambda holds `this`, so a harness must not
    // outlive the fixture; the tests keep it in a local variable.
    h->context().state().oauth_accounts.servers = [this](std::string_view) {
      ++server_lookups_;
      return std::pair{testing::test_imap(""), testing::test_smtp("")};
    };
    return h;
  }

  // An ASSERT that fails in here ends only this helper, not the calling test, which goes on with
  // the provider as it was but is marked failed.
  void grant_refresh(bool refresh) {
    oauth::HttpsOptions https;
    https.ca_pem = provider_->ca_pem();
    oauth::HttpsClient client(https);
    ASSERT_TRUE(client.post_form(provider_->base_url() + "/control/grant", json{{"refresh", refresh}}.dump()).ok());
  }

  static std::size_t accounts_of(ShellHarness& h) { return json::parse(h.call("list_accounts").text).size(); }

  // Looks for any key under "account:", so it does not depend on which account id was given out or
  // which secrets were written.
  static bool has_account_secrets(const testing::FakeCredentials& keyring) {
    for (const auto& [user, value] : keyring.entries)
      if (user.starts_with("account:")) return true;
    return false;
  }

  testing::TempDir report_;
  int server_lookups_ = 0;
};

TEST_F(OAuthCommands, AuthorizeAnswersTheTokenDetailsAndStoresNothing) {
  auto h = harness();
  auto r = h->call("google_authorize", "{}", kLong);
  ASSERT_TRUE(r.ok) << r.text;
  auto answer = json::parse(r.text);
  // json::parse sorts object keys, so this checks which keys there are, not their order in the
  // answer; the expected list is alphabetical for that reason.
  std::vector<std::string> keys;
  for (auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"accessToken", "expiresAt", "hasRefreshToken", "scope"}));
  EXPECT_EQ(answer["accessToken"], std::string("tok-") + FakeOAuthProvider::kUser);
  EXPECT_EQ(answer["hasRefreshToken"], true);
  EXPECT_EQ(answer["scope"], "mail");
  EXPECT_THAT(r.text, ::testing::Not(HasSubstr("rt-rotate"))) << "the refresh token stays out of the answer";
  EXPECT_EQ(accounts_of(*h), 0u);
  EXPECT_FALSE(has_account_secrets(h->credentials()));

  grant_refresh(false);
  // Authorizing alone succeeds without a refresh token and just reports its absence, whereas
  // add_gmail_account refuses the same grant.
  auto without = h->call("google_authorize", "{}", kLong);
  ASSERT_TRUE(without.ok) << without.text;
  EXPECT_EQ(json::parse(without.text)["hasRefreshToken"], false);
}

TEST_F(OAuthCommands, MissingClientsAreNamedAtOnce) {
  auto h = harness("nothing", /*with_client=*/false);
  // With a built-in client the command would go on to a browser that, in "nothing" mode, does not
  // complete the sign-in.
  if (h->core().oauth_provider("gmail")) GTEST_SKIP() << "this build carries a Google client";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(h->call("google_authorize").text, "OAuth-клиент gmail не собран в приложении");
  EXPECT_EQ(h->call("add_gmail_account", R"({"displayName":"A","email":"","fromName":"A"})").text,
            "OAuth-клиент gmail не собран в приложении");
  // Ten seconds is half the browser limit set in harness(), so a command that waited for the
  // sign-in to run out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "no browser wait";
  if (!h->core().oauth_provider("yandex")) {
    EXPECT_EQ(h->call("yandex_authorize").text, "OAuth-клиент yandex не собран в приложении");
    EXPECT_EQ(h->call("add_yandex_account", R"({"displayName":"A","email":"","fromName":"A"})").text,
              "OAuth-клиент Яндекса не собран в приложении (config::YANDEX_CLIENT_ID)");
  }
  EXPECT_EQ(accounts_of(*h), 0u);
}

TEST_F(OAuthCommands, GmailAccountEndToEndThenTheSameAddressAgain) {
  auto h = harness();
  // Has to exist before the call, as the records checked below are written while it runs.
  log::CaptureSink log;
  // An email of blanks only counts as not given, so the address comes from the provider.
  auto r = h->call("add_gmail_account", R"({"displayName":"Почта","email":"  ","fromName":"Алиса"})", kLong);
  ASSERT_TRUE(r.ok) << r.text;
  // The answer is the bare account id, which is a valid JSON number; the keyring keys below are
  // built from it.
  const std::int64_t id = std::stoll(r.text);
  auto accounts = json::parse(h->call("list_accounts").text);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["email"], FakeOAuthProvider::kUser) << "the provider's address";
  EXPECT_EQ(accounts[0]["provider"], "gmail");
  EXPECT_EQ(accounts[0]["displayName"], "Почта");
  auto& keyring = h->credentials().entries;
  EXPECT_TRUE(keyring.contains(fmt::format("account:{}:oauth", id)));
  EXPECT_EQ(keyring[fmt::format("account:{}:oauth_email", id)], FakeOAuthProvider::kUser);
  EXPECT_EQ(keyring[fmt::format("account:{}:oauth_provider", id)], "gmail");
  // A token takes the place of the password, so no IMAP password entry may appear.
  EXPECT_FALSE(keyring.contains(fmt::format("account:{}:imap", id)));
  EXPECT_TRUE(h->context().state().watchers.is_watching(id));
  std::vector<std::string> infos;
  for (auto& record : log.records())
    if (record.target == "wrenpost_core::api" && record.message.starts_with("OAuth Gmail")) infos.push_back(record.message);
  // Compared as a whole list: the address is known before the servers are tried, and neither step
  // is logged twice.
  EXPECT_EQ(infos, (std::vector<std::string>{"OAuth Gmail: токен получен, адрес определён",
                                             "OAuth Gmail: проверяю IMAP и SMTP"}));

  // A typed address is taken as typed (normalised); connected already, the store refuses it.
  auto again = h->call("add_gmail_account", R"({"displayName":"x","email":" <ALICE@example.test> ","fromName":"x"})",
                       kLong);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(accounts_of(*h), 1u);
  EXPECT_THAT(log.text(), HasSubstr("OAuth: вход не удался"));
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("rt-rotate")));
}

TEST_F(OAuthCommands, NoRefreshTokenFailsBeforeAnyConnection) {
  auto h = harness();
  grant_refresh(false);
  auto r = h->call("add_gmail_account", R"({"displayName":"A","email":"","fromName":"A"})", kLong);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, kNoRefresh);
  // The count goes up in the lookup that harness() installs, so zero shows that the missing token
  // is noticed before the servers are chosen.
  EXPECT_EQ(server_lookups_, 0) << "no server was looked up, so none was connected";
  EXPECT_EQ(accounts_of(*h), 0u);
}

TEST_F(OAuthCommands, TimeLimitEndsTheWaitWithoutAWarning) {
  auto h = harness("nothing");
  // The 1.5 seconds here must win over the 20 seconds of the browser limit. The check below allows
  // 15, which lies between the two, so it passes only if this limit ended the wait.
  h->context().state().oauth_accounts.connect_limit = std::chrono::milliseconds(1500);
  log::CaptureSink log;
  const auto started = std::chrono::steady_clock::now();
  auto r = h->call("add_gmail_account", R"({"displayName":"A","email":"","fromName":"A"})", kLong);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_FALSE(r.ok);
  // The text names seven minutes even with the limit shortened for the test.
  EXPECT_EQ(r.text, "вход через Google не завершился за 7 минут — попробуйте снова");
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("OAuth: вход не удался")));
  EXPECT_EQ(accounts_of(*h), 0u);
}

// A keyring that refuses the grant; the fallback file cannot be written either.
class GrantRefusingKeyring : public testing::FakeCredentials {
 public:
  // Refuses only keys that end in ":oauth". "account:1:oauth_email" and "account:1:oauth_provider"
  // do not, so they are still stored, and the failure can leave some secrets behind that have to
  // be cleaned up.
  Status set(std::string_view user, std::string_view value) override {
    if (user.ends_with(":oauth")) return Error("хранилище заблокировано");
    return FakeCredentials::set(user, value);
  }
};

TEST_F(OAuthCommands, GrantThatCannotBeStoredTakesTheAccountBack) {
  // The test keeps its own pointer so that it can look into the keyring after the command has
  // failed.
  auto keyring = std::make_shared<GrantRefusingKeyring>();
  auto h = harness("right", true, keyring);
  // A directory under this name stands in the way of the file the fallback needs to write, which
  // closes the second way of storing the grant.
  std::filesystem::create_directory(h->data_dir() / "secrets.tmp");
  auto r = h->call("add_gmail_account", R"({"displayName":"A","email":"","fromName":"A"})", kLong);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(accounts_of(*h), 0u);
  // Taking back the account row is not enough: the entries that the keyring did accept must be
  // gone too.
  EXPECT_FALSE(has_account_secrets(*keyring));
}

}  // namespace
}  // namespace wrenpost::shell
