// A grant fetched through the fake OAuth provider opens the test Dovecot with XOAUTH2, and a
// password account logs in with its password: the login secrets as a real IMAP server reads them.
#include <gtest/gtest.h>

#include "imapclient/connect.h"
#include "net/server_stream.h"
#include "oauth/login_secrets.h"
#include "oauth/sign_in.h"
#include "oauth/token_requests.h"
#include "smtp/transport.h"
#include "support/dovecot_env.h"
#include "support/fake_oauth_provider.h"
#include "support/run_async.h"
#include "util/clock.h"
#include "util/encoding.h"

namespace wrenpost::oauth {
namespace {

using testing::FakeOAuthProvider;

// Registered during static initialization, so googletest sets the server up before the first test
// runs. Googletest takes ownership of the environment and deletes it; the pointer must not be
// deleted here.
static auto* const kDovecot = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::DovecotEnvironment);

// Keeps secrets in memory and ignores the account id, so two accounts sharing one instance would
// overwrite each other. That is why the tests give the password account a map of its own.
class MapSecrets : public AccountSecrets {
 public:
  // A kind that was never stored is a successful result holding an empty optional, not an error.
  Result<std::optional<std::string>> get(std::int64_t, std::string_view kind) override {
    auto it = values.find(std::string(kind));
    return it == values.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Status set(std::int64_t, std::string_view kind, const std::string& value) override {
    values[std::string(kind)] = value;
    return ok_status();
  }
  // Keyed by kind, such as "imap" or "smtp". It is public so that a test can put a password in
  // directly.
  std::map<std::string, std::string> values;
};

// Opens an IMAP session over implicit TLS with the IMAP client; "ok" or the error text.
std::string imap_login(const std::string& user, const ResolvedSecret& secret) {
  // The test server's certificate is accepted through the CA handed over in the trust options
  // below, so TLS verification is part of what the login exercises.
  net::ServerConfig server{"127.0.0.1", testing::dovecot().tls_port, net::Security::tls, user};
  auto login = secret.oauth ? imapclient::LoginSecret::xoauth2(secret.value) : imapclient::LoginSecret::password(secret.value);
  net::TrustOptions trust;
  trust.extra_ca_pem = testing::dovecot().ca_pem;
  // The lambda captures nothing and takes its arguments by value: parameters are copied into the
  // coroutine frame, while captures would stay in the temporary lambda object.
  return testing::run_async([](net::ServerConfig server, imapclient::LoginSecret login,
                               net::TrustOptions trust) -> asio::awaitable<std::string> {
    auto session = co_await imapclient::imap_connect(server, login, default_timeouts(), trust);
    co_return session.ok() ? "ok" : session.error().full_text();
  }(server, login, trust));
}

TEST(XOAuth2Test, OAuthAndPasswordAccountsLogInToDovecot) {
  // Stops here if the environment has no TLS port, rather than failing later with a confusing
  // connection error.
  ASSERT_GT(testing::dovecot().tls_port, 0);
  FakeOAuthProvider provider;
  ASSERT_TRUE(provider.ok());
  HttpsOptions http_options;
  http_options.ca_pem = provider.ca_pem();
  HttpsClient http(http_options);

  // An OAuth account whose grant is about to expire: the login refreshes it through the provider.
  MapSecrets secrets;
  // The four parts are the secret store, the lookup of a provider by name, the refresh call and
  // the clock. The lambdas hold provider and http by reference and the store is passed as a
  // pointer, so all three are declared before logins and outlive it.
  LoginSecrets logins({&secrets,
                       [&](const std::string& name) -> Result<std::optional<OAuthProviderConfig>> {
                         if (name == "gmail") return std::optional(provider.google());
                         return std::optional<OAuthProviderConfig>();
                       },
                       [&](const OAuthProviderConfig& p, const std::string& rt) { return refresh_access_token(http, p, rt); },
                       [] { return util::now_unix_seconds(); }});
  // The token has 30 seconds left, so it has not expired by the clock. Since the server refuses
  // the access token "expired", the successful login below shows that resolve renewed it ahead of
  // time.
  model::OAuthToken grant{"expired", "rt-keep", util::now_unix_seconds() + 30, "Bearer", std::nullopt};
  ASSERT_TRUE(logins.store_oauth_token(1, FakeOAuthProvider::kUser, "gmail", grant).ok());
  auto sasl = logins.resolve(1, FakeOAuthProvider::kUser, "imap");
  ASSERT_TRUE(sasl.ok()) << sasl.error().full_text();
  EXPECT_TRUE(sasl->oauth);
  EXPECT_EQ(imap_login(FakeOAuthProvider::kUser, *sasl), "ok");

  // The stale token alone is refused by the server.
  EXPECT_NE(imap_login(FakeOAuthProvider::kUser, {true, xoauth2_response(FakeOAuthProvider::kUser, "expired")}), "ok");

  // A password account.
  MapSecrets password_secrets;
  // Stored under the same kind that resolve is asked for below.
  password_secrets.values["imap"] = "alice-pass";
  // This account has no grant, so the lookup names no provider and the refresh function is null.
  LoginSecrets password_logins({&password_secrets,
                                [](const std::string&) -> Result<std::optional<OAuthProviderConfig>> {
                                  return std::optional<OAuthProviderConfig>();
                                },
                                nullptr, [] { return util::now_unix_seconds(); }});
  auto password = password_logins.resolve(2, "alice", "imap");
  ASSERT_TRUE(password.ok());
  EXPECT_FALSE(password->oauth);
  EXPECT_EQ(imap_login("alice", *password), "ok");
}

// Runs the same kind of grant through SMTP. Here the secret travels as one string, so the string
// itself has to say which login method it is for.
TEST(XOAuth2Test, OAuthAccountSendsThroughTheSmtpTestServer) {
  testing::TempDir dir;
  const auto script = testing::source_dir() / "testenv" / "smtp";
  // A failed start leaves the test at this point, before the guard below exists, so stop.sh runs
  // only after a successful start.
  ASSERT_EQ(testing::run_program({"bash", (script / "start.sh").string(), dir.path().string()}), 0);
  // The destructor stops the server even when a later ASSERT returns early. It is declared after
  // dir and therefore destroyed first, while the directory that stop.sh is given still exists.
  struct Stop {
    std::vector<std::string> argv;
    ~Stop() { testing::run_program(argv); }
  } stop{{"bash", (script / "stop.sh").string(), dir.path().string()}};
  std::string env = testing::read_file(dir / "env");
  auto at = env.find("TLS_PORT=");
  ASSERT_NE(at, std::string::npos);
  // "TLS_PORT=" is nine characters long, so the number starts at at + 9; stoi reads the digits and
  // stops at the first other character.
  auto port = static_cast<std::uint16_t>(std::stoi(env.substr(at + 9)));
  const std::string ca = testing::read_file(dir / "ca.pem");

  FakeOAuthProvider provider;
  ASSERT_TRUE(provider.ok());
  HttpsOptions http_options;
  http_options.ca_pem = provider.ca_pem();
  HttpsClient http(http_options);
  MapSecrets secrets;
  // Unlike the lookup in the IMAP test, this one answers every name with the fake provider.
  LoginSecrets logins({&secrets,
                       [&](const std::string&) -> Result<std::optional<OAuthProviderConfig>> {
                         return std::optional(provider.google());
                       },
                       [&](const OAuthProviderConfig& p, const std::string& rt) { return refresh_access_token(http, p, rt); },
                       [] { return util::now_unix_seconds(); }});
  // An expiry of 0 lies far in the past, so this covers a token that has already run out, where
  // the IMAP test uses one that is about to.
  model::OAuthToken grant{"expired", "rt-keep", 0, "Bearer", std::nullopt};
  ASSERT_TRUE(logins.store_oauth_token(1, FakeOAuthProvider::kUser, "gmail", grant).ok());
  auto secret = logins.login_secret(1, FakeOAuthProvider::kUser, "smtp");
  ASSERT_TRUE(secret.ok()) << secret.error().full_text();
  // rfind with position 0 matches only at the start, so this checks the prefix that sets a token
  // apart from a plain password.
  ASSERT_EQ(secret->rfind("XOAUTH2 ", 0), 0u);
  // The SMTP client logs in with the secret as it comes from the login secrets.
  net::ServerConfig server{"127.0.0.1", port, net::Security::tls, FakeOAuthProvider::kUser};
  smtp::TransportOptions options;
  options.trust.extra_ca_pem = ca;
  auto login = testing::run_async(smtp::smtp_connect_auth(server, *secret, options));
  EXPECT_TRUE(login.ok()) << login.error().full_text();
  // The server's own log confirms which mechanism was used; a successful login alone would not
  // show that.
  auto auth_log = testing::read_file(dir / "auth.log");
  EXPECT_NE(auth_log.find("XOAUTH2"), std::string::npos) << auth_log;

  // With the stale token the server refuses.
  auto refused = testing::run_async(smtp::smtp_connect_auth(server, "XOAUTH2 expired", options));
  // The prefix is the same as in the accepted login, so the refusal is down to the token.
  EXPECT_FALSE(refused.ok());

  // A password account's SMTP secret is its stored password.
  MapSecrets password_secrets;
  password_secrets.values["smtp"] = "alice-pass";
  LoginSecrets password_logins({&password_secrets,
                                [](const std::string&) -> Result<std::optional<OAuthProviderConfig>> {
                                  return std::optional<OAuthProviderConfig>();
                                },
                                nullptr, [] { return util::now_unix_seconds(); }});
  // For a password account the string carries no "XOAUTH2 " prefix and goes to the same connect
  // function unchanged.
  auto password = password_logins.login_secret(2, "alice", "smtp");
  ASSERT_TRUE(password.ok());
  net::ServerConfig password_server{"127.0.0.1", port, net::Security::tls, "alice"};
  auto password_login = testing::run_async(smtp::smtp_connect_auth(password_server, *password, options));
  EXPECT_TRUE(password_login.ok()) << password_login.error().full_text();
}

}  // namespace
}  // namespace wrenpost::oauth
