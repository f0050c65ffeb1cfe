/*
 * Checks when a login reuses a stored OAuth grant, refreshes it, falls back to a password or
 * fails. LoginSecrets runs on four replaceable parts: an in-memory store, a provider lookup, a
 * refresh function that counts its calls, and a frozen clock. A typical test plants a grant
 * relative to that clock, asks for an IMAP or SMTP secret, then looks at the returned text, the
 * refresh count and what the store now holds. No network is used, because the fake refresh chooses
 * its reply by the refresh token it is given.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "oauth/login_secrets.h"
#include "oauth/token_requests.h"

namespace wrenpost::oauth {
namespace {

// A frozen clock makes expiry arithmetic exact, so tests can probe a limit to the second and
// compare whole tokens.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kId = 7;

// Store kept in a map. The lock covers get and set, which parallel logins call; tests touch the
// public fields directly, which is fine only while no login thread is running.
class MemorySecrets : public AccountSecrets {
 public:
  Result<std::optional<std::string>> get(std::int64_t id, std::string_view kind) override {
    std::lock_guard g(mutex);
    auto it = values.find(key(id, kind));
    // An absent secret is a success holding nullopt, not an error. That difference lets a login go
    // on to the password when there is no grant.
    if (it == values.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  Status set(std::int64_t id, std::string_view kind, const std::string& value) override {
    std::lock_guard g(mutex);
    // Tested before anything changes, so a failed set leaves both the values and the list of
    // writes as they were.
    if (fail_set) return Error("хранилище недоступно");
    values[key(id, kind)] = value;
    writes.push_back(std::string(kind));
    return ok_status();
  }
  static std::string key(std::int64_t id, std::string_view kind) {
    return "account:" + std::to_string(id) + ":" + std::string(kind);
  }
  std::mutex mutex;
  std::map<std::string, std::string> values;
  std::vector<std::string> writes;
  bool fail_set = false;
};

class LoginSecretsTest : public ::testing::Test {
 protected:
  // The store pointer and the captured this tie secrets_ to its fixture. As the last member it is
  // destroyed first, before the store and the counter it refers to.
  LoginSecretsTest()
      : secrets_({&store_,
                  [](const std::string& name) -> Result<std::optional<OAuthProviderConfig>> {
                    return provider_for(name, {"client", "secret"});
                  },
                  [this](const OAuthProviderConfig& p, const std::string& rt) -> Result<OAuthToken> {
                    // The count also names the new access token: the first refresh yields at-1,
                    // the second at-2. A token in a result therefore tells which refresh produced
                    // it.
                    ++refreshes_;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets parallel logins overlap
                    if (rt == "rt-bad") return Error("Google отклонил запрос токена: revoked");
                    // Only rt-rotate is answered with a new refresh token. Otherwise the reply has
                    // none, and token_from_response has to carry over the old one passed as rt.
                    TokenResponse reply{"at-" + std::to_string(refreshes_),
                                        rt == "rt-rotate" ? std::optional<std::string>("rt-next") : std::nullopt,
                                        3600, std::nullopt, std::nullopt};
                    return token_from_response(reply, rt, kNow);
                  },
                  [] { return kNow; }}) {}

  // Writes straight to the map, past set(), so planted grants neither show up in writes nor fail
  // under fail_set. The lifetime counts from kNow: 0 expires right now and -5 expired five seconds
  // ago.
  void put_grant(std::int64_t expires_in, std::optional<std::string> refresh, const char* provider = "gmail") {
    store_.values[MemorySecrets::key(kId, "oauth")] =
        OAuthToken{"at-old", std::move(refresh), kNow + expires_in, "Bearer", std::nullopt}.serialize();
    store_.values[MemorySecrets::key(kId, "oauth_provider")] = provider;
  }
  OAuthToken stored() { return model::parse_oauth_token(store_.values[MemorySecrets::key(kId, "oauth")]).value(); }

  MemorySecrets store_;
  // Atomic because the refresh function may run on several login threads.
  std::atomic<int> refreshes_{0};
  LoginSecrets secrets_;
};

TEST_F(LoginSecretsTest, RefreshesFromTwoMinutesBeforeExpiry) {
  // The two halves sit on either side of the limit: with 121 seconds left the old token is used as
  // it is, with 120 it is already renewed.
  put_grant(121, "rt-keep");
  auto fresh = secrets_.login_secret(kId, "me@gmail.com", "imap");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(*fresh, std::string("user=me@gmail.com\x01" "auth=Bearer at-old\x01\x01"));
  EXPECT_EQ(refreshes_, 0);

  put_grant(120, "rt-keep");
  auto renewed = secrets_.login_secret(kId, "me@gmail.com", "smtp");
  ASSERT_TRUE(renewed.ok());
  EXPECT_EQ(*renewed, "XOAUTH2 at-1");
  EXPECT_EQ(refreshes_, 1);
  EXPECT_EQ(stored(), (OAuthToken{"at-1", "rt-keep", kNow + 3600, "Bearer", std::nullopt}));  // kept
}

TEST_F(LoginSecretsTest, RotatedRefreshTokenReplacesTheOldOne) {
  put_grant(-5, "rt-rotate");
  ASSERT_TRUE(secrets_.login_secret(kId, "u", "imap").ok());
  EXPECT_EQ(stored().refresh_token, "rt-next");
}

TEST_F(LoginSecretsTest, FailuresLeaveTheStoredGrantAlone) {
  // Expired and without a refresh token, so nothing can be renewed and the user has to sign in
  // again.
  put_grant(0, std::nullopt);
  const std::string before = store_.values[MemorySecrets::key(kId, "oauth")];
  auto expired = secrets_.login_secret(kId, "u", "imap");
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().full_text(), "токен истёк, войдите заново");
  EXPECT_EQ(store_.values[MemorySecrets::key(kId, "oauth")], before);

  put_grant(0, "rt-bad");
  const std::string bad_before = store_.values[MemorySecrets::key(kId, "oauth")];
  auto refused = secrets_.login_secret(kId, "u", "imap");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "Google отклонил запрос токена: revoked");
  EXPECT_EQ(store_.values[MemorySecrets::key(kId, "oauth")], bad_before);

  // Covers both failures above: neither made a successful write. Planting the grants does not
  // count.
  EXPECT_TRUE(store_.writes.empty());

  // Valid JSON that lacks the other fields of a grant. The login has to report the parsing error
  // instead of acting as if no grant existed.
  store_.values[MemorySecrets::key(kId, "oauth")] = R"({"accessToken":"a"})";
  auto unreadable = secrets_.login_secret(kId, "u", "imap");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_NE(unreadable.error().display().find("struct OAuthToken"), std::string::npos);

  // Here the refresh succeeds and only saving fails. The login still fails, so the new token is
  // not handed out without having been stored.
  put_grant(0, "rt-keep");
  store_.fail_set = true;
  auto unsaved = secrets_.login_secret(kId, "u", "imap");
  ASSERT_FALSE(unsaved.ok());
  EXPECT_EQ(unsaved.error().display(), "хранилище недоступно");
}

TEST_F(LoginSecretsTest, PasswordAccountsAndAccountsWithoutAProvider) {
  // No oauth_provider: the name falls back to "gmail", no grant is found, the password is used.
  store_.values[MemorySecrets::key(kId, "imap")] = "pass-imap";
  store_.values[MemorySecrets::key(kId, "smtp")] = "pass-smtp";
  EXPECT_EQ(secrets_.login_secret(kId, "u", "imap").value(), "pass-imap");
  EXPECT_EQ(secrets_.login_secret(kId, "u", "smtp").value(), "pass-smtp");
  // The neighbouring id has neither grant nor password, and the error names the kind of secret
  // that was asked for.
  auto missing = secrets_.login_secret(kId + 1, "u", "smtp");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "для аккаунта не сохранён секрет smtp");

  // A grant of a provider this build has no client for: the password path again.
  put_grant(3600, "rt", "outlook");
  EXPECT_EQ(secrets_.login_secret(kId, "u", "imap").value(), "pass-imap");
}

TEST_F(LoginSecretsTest, ParallelLoginsOfOneAccountRefreshOnce) {
  // Ten seconds left puts all six logins inside the refresh margin. One may refresh; the others
  // have to wait and then find the renewed grant, or the count would exceed 1 and later tokens
  // would be at-2 and up.
  put_grant(10, "rt-rotate");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> results(6);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = secrets_.login_secret(kId, "u", "smtp").value_or("failed"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(refreshes_, 1);
  for (const auto& r : results) EXPECT_EQ(r, "XOAUTH2 at-1");
  EXPECT_EQ(stored().refresh_token, "rt-next");
}

TEST_F(LoginSecretsTest, StoringAGrantWritesItsThreeSecretsInOrder) {
  // An expiry of 5 lies far before kNow, yet the grant is stored as given: storing does not check
  // or refresh it.
  ASSERT_TRUE(secrets_.store_oauth_token(kId, "me@ya.ru", "yandex", {"at", "rt", 5, "Bearer", std::nullopt}).ok());
  EXPECT_EQ(store_.writes, (std::vector<std::string>{"oauth", "oauth_email", "oauth_provider"}));
  EXPECT_EQ(store_.values[MemorySecrets::key(kId, "oauth_email")], "me@ya.ru");
  store_.fail_set = true;
  EXPECT_FALSE(secrets_.store_oauth_token(kId, "me@ya.ru", "yandex", {}).ok());
}

}  // namespace
}  // namespace wrenpost::oauth
