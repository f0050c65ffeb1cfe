// The core handle's settings and login entry points over a real encrypted store and fake credentials.
#include <gtest/gtest.h>

#include "api/core.h"
#include "store/accounts.h"
#include "support/core_fixture.h"
#include "util/clock.h"

namespace wrenpost::api {
namespace {

using CoreLoginTest = testing::CoreFixture;

TEST_F(CoreLoginTest, SettingsDefaultUntilSavedThenRoundTrip) {
  auto initial = core_->get_settings();
  ASSERT_TRUE(initial.ok());
  EXPECT_EQ(*initial, settings::Settings{});
  // The arrow reaches through the Result to the optional inside it: the read itself succeeds, and
  // an empty optional means no row was written.
  EXPECT_FALSE(core_->store().get_setting("app.settings")->has_value()) << "reading must not store defaults";

  settings::Settings changed;
  changed.poll_interval_secs = 300;
  changed.google_client_id = "id-from-settings";
  ASSERT_TRUE(core_->save_settings(changed).ok());
  EXPECT_EQ(*core_->get_settings(), changed);
  // The saved client id takes effect on the same open core, without a reopen.
  EXPECT_EQ(core_->google_oauth_client().id, "id-from-settings");
}

TEST_F(CoreLoginTest, PasswordAccountLogsInWithItsPasswordAsAPassword) {
  std::int64_t id = add_account("alice@example.test");
  // A password that looks like an XOAUTH2 response must still travel as a password.
  ASSERT_TRUE(core_->secrets().set(id, "imap", "user=tricky\x01pass").ok());
  auto login = core_->imap_login(id);
  ASSERT_TRUE(login.ok()) << login.error().full_text();
  EXPECT_EQ(login->server.host, "imap.example.test");
  EXPECT_EQ(login->secret.kind, imapclient::LoginSecret::Kind::password);
  EXPECT_EQ(login->secret.value, "user=tricky\x01pass");

  // Secrets are kept per account and service. Only the imap one was set above, so asking for smtp
  // fails with an error naming the service rather than falling back to the imap password.
  auto smtp = core_->login_secret(id, "alice@example.test", "smtp");
  ASSERT_FALSE(smtp.ok());
  EXPECT_EQ(smtp.error().display(), "для аккаунта не сохранён секрет smtp");
}

TEST_F(CoreLoginTest, OAuthAccountGetsXoauth2FormsAndMissingAccountIsNamed) {
  // A Google client from the settings, so the test needs no client built into the program.
  settings::Settings settings;
  settings.google_client_id = "test-client.apps.example";
  settings.google_client_secret = "test-secret";
  ASSERT_TRUE(core_->save_settings(settings).ok());
  // Guards the rest of the test: without a provider for gmail, a failure further down would be
  // harder to place.
  ASSERT_TRUE(core_->oauth_provider("gmail").has_value());

  std::int64_t id = add_account("bob@gmail.com");
  // An expiry one hour ahead keeps the token current during the test, so the logins below can use
  // access-1 as it stands.
  model::OAuthToken token{"access-1", std::nullopt, util::now_unix_seconds() + 3600, "Bearer", std::nullopt};
  ASSERT_TRUE(core_->store_oauth_token(id, "bob@gmail.com", "gmail", token).ok());

  auto login = core_->imap_login(id);
  ASSERT_TRUE(login.ok()) << login.error().full_text();
  EXPECT_EQ(login->secret.kind, imapclient::LoginSecret::Kind::xoauth2);
  // The literal is split after \x01 because a hex escape takes every hex digit that follows:
  // joined to "auth", it would swallow the "a" and become \x1a.
  EXPECT_EQ(login->secret.value, "user=bob@gmail.com\x01" "auth=Bearer access-1\x01\x01");
  // The same token takes another form here: login_secret gives a marker word and the bare token,
  // while imap_login above gives the complete XOAUTH2 response with user and separators.
  EXPECT_EQ(*core_->login_secret(id, "bob@gmail.com", "smtp"), "XOAUTH2 access-1");

  // This test adds a single account, so an id 100 higher belongs to none, and the error must
  // repeat the id that was asked for.
  auto missing = core_->imap_login(id + 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "аккаунт " + std::to_string(id + 100) + " не найден");
}

}  // namespace
}  // namespace wrenpost::api
