// The login secrets over the real secret store (with an in-memory credential backend), refreshing
// through the fake OAuth provider.
#include <gtest/gtest.h>

#include <memory>

#include "oauth/account_login.h"
#include "oauth/mailbox_address.h"
#include "support/fake_credentials.h"
#include "support/fake_oauth_provider.h"
#include "util/clock.h"
#include "util/log.h"

namespace wrenpost::oauth {
namespace {

using testing::FakeOAuthProvider;

// Fixture whose tests each get a fresh store in a fresh directory. Several AccountLogin objects
// made in one test share that store, so what one saves another can read.
class AccountLoginTest : public testing::FakeOAuthProviderSuite {
 protected:
  // Points the object under test at the fake provider: its CA makes the HTTPS connection
  // acceptable and its endpoints stand in for the public ones. Settings arrive as a function so
  // that a test can also hand in one that fails.
  std::unique_ptr<AccountLogin> login(std::function<Result<settings::Settings>()> settings) {
    AccountLoginOptions options;
    options.http.ca_pem = provider_->ca_pem();
    options.endpoints = provider_->endpoints();
    return std::make_unique<AccountLogin>(secrets_, std::move(settings), options);
  }
  static Result<settings::Settings> test_client_settings() {
    settings::Settings s;
    s.google_client_id = FakeOAuthProvider::kClientId;
    s.google_client_secret = FakeOAuthProvider::kClientSecret;
    return s;
  }

  // Members are built in this order and destroyed in reverse: secrets_ takes the directory's path
  // and the credentials, so it has to stay last.
  testing::TempDir dir_;
  std::shared_ptr<testing::FakeCredentials> credentials_ = std::make_shared<testing::FakeCredentials>();
  secret::SecretStore secrets_{dir_.path(), credentials_};
};

TEST_F(AccountLoginTest, ExpiringGrantIsRefreshedAndStoredBack) {
  auto accounts = login(test_client_settings);
  // This grant is still valid for 60 seconds, yet a refresh is expected. The fake counts up the
  // number in a rotating token: rt-rotate-7 comes back as rt-rotate-8, with an access token ending
  // in -8.
  model::OAuthToken grant{"tok-old", "rt-rotate-7", util::now_unix_seconds() + 60, "Bearer", std::nullopt};
  ASSERT_TRUE(accounts->store_oauth_token(3, FakeOAuthProvider::kUser, "gmail", grant).ok());

  log::CaptureSink capture;
  auto secret = accounts->login_secret(3, FakeOAuthProvider::kUser, "imap");
  ASSERT_TRUE(secret.ok()) << secret.error().full_text();
  const std::string token = std::string("tok-") + FakeOAuthProvider::kUser + "-8";
  // The literal is split after \x01 because a hex escape takes in each hex digit that follows;
  // written in one piece, "\x01auth" would start with the single character 0x1A.
  EXPECT_EQ(*secret, std::string("user=") + FakeOAuthProvider::kUser + "\x01" "auth=Bearer " + token + "\x01\x01");
  auto stored = model::parse_oauth_token(secrets_.get(3, "oauth").value());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->access_token, token);
  EXPECT_EQ(stored->refresh_token, "rt-rotate-8");
  // The SMTP form carries no user name, so the one passed here leaves no trace. The token doubles
  // as the check for a second refresh, which would have rotated it to one ending in -9.
  EXPECT_EQ(accounts->login_secret(3, "ignored", "smtp").value_or(""), "XOAUTH2 " + token);  // no second refresh
  EXPECT_EQ(capture.text().find("tok-"), std::string::npos);
  EXPECT_EQ(capture.text().find("rt-rotate"), std::string::npos);
}

TEST_F(AccountLoginTest, ClientComesFromSettingsOrTheBuild) {
  auto from_settings = login(test_client_settings);
  auto gmail = from_settings->oauth_provider("gmail");
  ASSERT_TRUE(gmail.has_value());
  EXPECT_EQ(gmail->client_id, FakeOAuthProvider::kClientId);
  EXPECT_EQ(gmail->token_url, provider_->base_url() + "/token");

  // Settings that cannot be loaded count as the defaults: the build's client, here none at all.
  auto broken = login([]() -> Result<settings::Settings> { return Error("не удалось прочитать настройки"); });
  // Compared with the build's own client rather than with fixed text, so the two checks hold
  // whether or not that client is configured.
  EXPECT_EQ(broken->google_oauth_client().id, builtin_google_client().id);
  EXPECT_EQ(broken->oauth_provider("gmail").has_value(), !builtin_google_client().id.empty());

  // A refused refresh is passed on and the stored grant stays as it was.
  auto accounts = login(test_client_settings);
  // Expired a second ago, so the login cannot use the old token and has to attempt the refresh.
  model::OAuthToken grant{"tok-old", "rt-400", util::now_unix_seconds() - 1, "Bearer", std::nullopt};
  ASSERT_TRUE(accounts->store_oauth_token(4, "x@gmail.com", "gmail", grant).ok());
  auto refused = accounts->login_secret(4, "x@gmail.com", "imap");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "Google отклонил запрос токена: Token has been expired or revoked.");
  // Comparing the serialized text shows that neither the tokens nor the expiry were touched.
  EXPECT_EQ(secrets_.get(4, "oauth"), grant.serialize());
}

TEST_F(AccountLoginTest, SignInByProviderName) {
  auto accounts = login(test_client_settings);
  testing::TempDir report;
  SignInOptions options;
  options.browser = provider_->browser("right", report / "browser.jsonl");
  auto token = accounts->sign_in("gmail", options);
  ASSERT_TRUE(token.ok()) << token.error().full_text();
  // Asking for the mailbox with the new token proves that it works and belongs to the expected
  // user, which a successful sign-in alone would not show.
  auto address = fetch_mailbox_address(accounts->http(), "gmail", *token, accounts->endpoints());
  EXPECT_EQ(address.value_or("failed"), FakeOAuthProvider::kUser);

  // Names are matched with their case: "Gmail" is refused just like "outlook", and the message
  // repeats the name as it was given.
  for (const char* name : {"outlook", "Gmail"})
    EXPECT_EQ(accounts->sign_in(name, options).error().display(),
              std::string("OAuth-клиент ") + name + " не собран в приложении");
}

}  // namespace
}  // namespace wrenpost::oauth
