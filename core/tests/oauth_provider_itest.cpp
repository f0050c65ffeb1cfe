// Token requests, mailbox lookups and whole sign-ins against the project's fake OAuth provider
// (HTTPS on loopback with its own CA) and fake browser.
#include <gtest/gtest.h>

#include <thread>

#include <chrono>
#include <nlohmann/json.hpp>

#include "oauth/mailbox_address.h"
#include "oauth/redirect_listener.h"
#include "oauth/sign_in.h"
#include "oauth/token_requests.h"
#include "support/fake_oauth_provider.h"
#include "util/clock.h"
#include "util/log.h"

namespace wrenpost::oauth {
namespace {

using namespace std::chrono_literals;
using testing::FakeOAuthProvider;

// Fixture that turns the suite's fake provider into clients, sign-in options and readable records.
// Tests check both ends: the token or error returned, and what the provider and the browser say
// they received.
class OAuthProviderTest : public testing::FakeOAuthProviderSuite {
 protected:
  // The client trusts the fake's CA, without which each request would fail on the certificate.
  // Tests of slow replies pass a shorter limit.
  HttpsClient http(Millis timeout = 10s) const {
    HttpsOptions o;
    o.ca_pem = provider_->ca_pem();
    o.timeout = timeout;
    return HttpsClient(o);
  }
  // The token requests the provider received, newest last.
  nlohmann::json token_log() const {
    auto reply = http().get(provider_->base_url() + "/log", {});
    return nlohmann::json::parse(reply.value().body);
  }
  // Each field is logged as a name and value pair in an array, so the order of the form is kept
  // and can be compared.
  static std::vector<std::string> field_names(const nlohmann::json& request) {
    std::vector<std::string> names;
    for (const auto& f : request["fields"]) names.push_back(f[0]);
    return names;
  }
  // The options keep a pointer to the client, so the caller's client has to outlive the sign-in.
  // The wait is the limit for the user to come back from the browser, separate from the client's
  // own request timeout.
  SignInOptions sign_in(const std::string& mode, const HttpsClient& client, Millis wait = 20s) {
    SignInOptions o;
    o.http = &client;
    o.timeouts.oauth_sign_in = wait;
    o.browser = provider_->browser(mode, report_path());
    return o;
  }
  std::filesystem::path report_path() const { return dir_ / "browser.jsonl"; }
  // The browser writes one JSON object per line, and each line is parsed by itself.
  std::vector<nlohmann::json> browser_report() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(testing::read_file(report_path()));
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  // A new fixture is built for each test, so a report never holds lines from another test.
  // Sign-ins within one test do share the path.
  testing::TempDir dir_;
};

std::string text_of(const Error& e) { return e.full_text(); }

TEST_F(OAuthProviderTest, RefreshKeepsRotatesOrDefaults) {
  auto client = http();
  auto google = provider_->google();
  // Read before any request, to give the lower bound for the expiry checked below.
  std::int64_t before = util::now_unix_seconds();

  auto kept = refresh_access_token(client, google, "rt-keep");
  ASSERT_TRUE(kept.ok()) << text_of(kept.error());
  EXPECT_EQ(kept->refresh_token, "rt-keep");
  auto rotated = refresh_access_token(client, google, "rt-rotate-4");
  ASSERT_TRUE(rotated.ok());
  EXPECT_EQ(rotated->refresh_token, "rt-rotate-5");
  EXPECT_EQ(rotated->access_token, std::string("tok-") + FakeOAuthProvider::kUser + "-5");

  // This reply ends up as a Bearer token without a scope, valid for an hour.
  auto minimal = refresh_access_token(client, google, "rt-minimal");
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(minimal->token_type, "Bearer");
  EXPECT_FALSE(minimal->scope.has_value());
  // The exact moment of the refresh is unknown, so the expiry is bracketed by clock readings from
  // before and after it. With before at 1000 and the refresh at 1001, 4601 has to lie between 4600
  // and the later reading plus 3600.
  EXPECT_GE(minimal->expires_at, before + 3600);
  EXPECT_LE(minimal->expires_at, util::now_unix_seconds() + 3600);

  auto last = token_log().back();
  EXPECT_EQ(field_names(last), (std::vector<std::string>{"client_id", "client_secret", "refresh_token", "grant_type"}));
  EXPECT_EQ(last["content_type"], "application/x-www-form-urlencoded");
}

TEST_F(OAuthProviderTest, RefusalsBecomeTheProvidersOwnWords) {
  auto client = http();
  struct Case {
    const char* refresh_token;
    bool yandex;
    std::string text;
  };
  // The description is quoted if it is text, else the error code; if the description is a number,
  // the raw body is shown. In the echo cases the client id stays readable while the client secret
  // and refresh token become ***. The token with slashes matters because form encoding spells them
  // %2F, so a search for the raw token alone can miss it.
  const Case cases[] = {
      {"rt-400", false, "Google отклонил запрос токена: Token has been expired or revoked."},
      {"rt-400-error-only", false, "Google отклонил запрос токена: invalid_grant"},
      {"rt-400-number", false, R"(Google отклонил запрос токена: {"error":"invalid_grant","error_description":5})"},
      {"rt-500", false, "Google отклонил запрос токена: <html>" + std::string([] {
         // Six characters of <html> and 194 Cyrillic letters make 200 characters, but 394 bytes in
         // UTF-8.
         std::string s;
         for (int i = 0; i < 194; ++i) s += "ж";
         return s;
       }())},
      {"rt-400", true, "Яндекс отклонил запрос токена: Token has been expired or revoked."},
      {"rt-echo-json", false,
       "Google отклонил запрос токена: Bad request client_id=test-client-id&client_secret=***&refresh_token=***&"
       "grant_type=refresh_token (client_secret=***, refresh_token=***)"},
      {"1//0g-echo-lower", false,
       "Google отклонил запрос токена: Bad request client_id=test-client-id&client_secret=***&refresh_token=***&"
       "grant_type=refresh_token"},
      {"rt-echo-text", false,
       "Google отклонил запрос токена: Internal error for client_id=test-client-id&client_secret=***&refresh_token=***&"
       "grant_type=refresh_token"},
  };
  for (const auto& c : cases) {
    // The port belongs to the redirect address, which a refresh form does not contain, so its
    // value has no effect here.
    auto provider = c.yandex ? provider_->yandex(56443) : provider_->google();
    auto result = refresh_access_token(client, provider, c.refresh_token);
    ASSERT_FALSE(result.ok()) << c.refresh_token;
    EXPECT_EQ(text_of(result.error()), c.text) << c.refresh_token;
  }
  // A success status without an access token is still a failure. The short message names the
  // provider, and the missing field appears only in the full text.
  auto unreadable = refresh_access_token(client, provider_->google(), "rt-200-no-access");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().display(), "не удалось разобрать ответ Google");
  EXPECT_NE(text_of(unreadable.error()).find("access_token"), std::string::npos);
  auto yandex_unreadable = refresh_access_token(client, provider_->yandex(56443), "rt-200-no-access");
  EXPECT_EQ(yandex_unreadable.error().display(), "не удалось разобрать ответ Яндекса");
}

TEST_F(OAuthProviderTest, TransportFailuresAreErrorsOfTheirOwn) {
  auto slow = refresh_access_token(http(300ms), provider_->google(), "rt-slow");
  ASSERT_FALSE(slow.ok());
  // rfind with position 0 tests for a prefix: it returns 0 only if the text starts with the given
  // words.
  EXPECT_EQ(slow.error().display().rfind("таймаут", 0), 0u) << text_of(slow.error());

  // Without the test CA the provider's certificate is not trusted.
  HttpsClient untrusting;
  auto refused = refresh_access_token(untrusting, provider_->google(), "rt-keep");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "запрос к " + provider_->base_url() + "/token не удался");

  // Only https is spoken.
  auto plain = http().get("http://127.0.0.1:" + std::to_string(provider_->port()) + "/log", {});
  EXPECT_FALSE(plain.ok());

  // The rt-500 body is longer than this limit, so the client's length error has to win over the
  // provider's refusal.
  HttpsOptions tiny;
  tiny.ca_pem = provider_->ca_pem();
  tiny.max_reply_bytes = 100;
  auto too_big = refresh_access_token(HttpsClient(tiny), provider_->google(), "rt-500");
  ASSERT_FALSE(too_big.ok());
  EXPECT_NE(too_big.error().display().find("длиннее 100 байт"), std::string::npos);
}

TEST_F(OAuthProviderTest, MailboxAddressOfEachProvider) {
  auto client = http();
  auto endpoints = provider_->endpoints();
  // The expiry of 0 is long past, but the lookup just sends the token; it neither checks the
  // expiry nor refreshes.
  OAuthToken token{std::string("tok-") + FakeOAuthProvider::kUser, std::nullopt, 0, "Bearer", std::nullopt};
  EXPECT_EQ(fetch_mailbox_address(client, "gmail", token, endpoints).value_or("failed"), FakeOAuthProvider::kUser);

  const std::string yandex_text =
      "Яндекс не сообщил адрес ящика. Разрешите приложению право login:email в 127.0.0.1 или укажите адрес вручную.";
  struct Case {
    const char* info;
    std::string outcome;
  };
  // default_email is trimmed and comes first. If it is missing or not text, email is used, but an
  // empty string counts as an answer and does not fall through. An address with nothing before the
  // @ is refused, and login is not taken for an address.
  const Case cases[] = {
      {R"({"default_email":" me@ya.ru ","email":"other@ya.ru"})", "me@ya.ru"},
      {R"({"default_email":"","email":"other@ya.ru"})", yandex_text},
      {R"({"email":"other@ya.ru"})", "other@ya.ru"},
      {R"({"default_email":5,"email":"other@ya.ru"})", "other@ya.ru"},
      {R"({"default_email":"@ya.ru"})", yandex_text},
      {R"({"login":"me"})", yandex_text},
  };
  for (const auto& c : cases) {
    // Sets what the fake will report next, so the same token gives a different answer in each
    // round.
    ASSERT_TRUE(http().post_form(provider_->base_url() + "/control/yandex-info", c.info).ok());
    auto address = fetch_mailbox_address(client, "yandex", token, endpoints);
    EXPECT_EQ(address.ok() ? address.value() : address.error().display(), c.outcome) << c.info;
  }

  OAuthToken wrong{"tok-mallory", std::nullopt, 0, "Bearer", std::nullopt};
  auto denied = fetch_mailbox_address(client, "gmail", wrong, endpoints);
  ASSERT_FALSE(denied.ok());
  // Only the start is compared, because text from the reply follows the status and address.
  EXPECT_EQ(denied.error().display().rfind("HTTP 401 от " + provider_->base_url() + "/gmail/v1/users/me/profile: ", 0), 0u);
  EXPECT_EQ(fetch_mailbox_address(client, "outlook", token, endpoints).error().display(),
            "провайдер outlook не умеет сообщать адрес ящика");
}

TEST_F(OAuthProviderTest, GoogleSignInWithPkce) {
  auto client = http();
  // One call covers the whole round trip: open the browser, receive the redirect, exchange the
  // code and return the token.
  auto token = oauth_authorize(provider_->google(), sign_in("right", client));
  ASSERT_TRUE(token.ok()) << text_of(token.error());
  EXPECT_EQ(token->access_token, std::string("tok-") + FakeOAuthProvider::kUser);
  EXPECT_EQ(token->refresh_token, "rt-rotate-1");
  // The provider checked the verifier against the challenge; the code grant carried it sixth.
  auto last = token_log().back();
  EXPECT_EQ(field_names(last), (std::vector<std::string>{"code", "client_id", "client_secret", "redirect_uri",
                                                         "grant_type", "code_verifier"}));
  // The code starts with ten characters that include a slash, a space and a plus, which are easily
  // damaged on the way through the redirect query and the token form. The right side joins the
  // expected start to the logged value from position 10 on, so just that start is really compared.
  EXPECT_EQ(last["fields"][0][1], "4/0A code+" + std::string(last["fields"][0][1]).substr(10));
  auto report = browser_report();
  // A single entry means the browser loaded one page, and the next checks show that it was the
  // success page.
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["status"], 200);
  EXPECT_EQ(report[0]["body"], std::string(success_page()));
}

TEST_F(OAuthProviderTest, YandexSignInOnItsFixedPortWithoutPkce) {
  auto client = http();
  std::uint16_t port = testing::free_loopback_port();
  auto token = oauth_authorize(provider_->yandex(port), sign_in("right", client));
  ASSERT_TRUE(token.ok()) << text_of(token.error());
  // Same order as with Google, but the list ends at grant_type: no verifier is sent.
  EXPECT_EQ(field_names(token_log().back()),
            (std::vector<std::string>{"code", "client_id", "client_secret", "redirect_uri", "grant_type"}));
  // Index 3 is redirect_uri in the order checked above. It has to carry the chosen port, since
  // this provider's redirect address is fixed in advance.
  EXPECT_EQ(token_log().back()["fields"][3][1], "http://127.0.0.1:" + std::to_string(port) + "/");
  // The port is free again right after.
  EXPECT_TRUE(bind_loopback(port).ok());
}

TEST_F(OAuthProviderTest, BrowserBehaviours) {
  auto client = http();
  struct Case {
    const char* mode;
    std::string outcome;  // "ok" or the error text
  };
  // In the first two modes the sign-in still has to finish. A wrong state and a missing one give
  // the same error, so no code is accepted without the state that was sent out, while the
  // provider's own refusal keeps its error code.
  const Case cases[] = {
      {"preconnect", "ok"},
      {"other-path", "ok"},
      {"wrong-state", "несовпадение state — ответ отклонён"},
      {"no-state", "несовпадение state — ответ отклонён"},
      {"error", "провайдер отказал в доступе: access_denied"},
  };
  for (const auto& c : cases) {
    auto token = oauth_authorize(provider_->google(), sign_in(c.mode, client));
    EXPECT_EQ(token.ok() ? "ok" : text_of(token.error()), c.outcome) << c.mode;
  }
}

TEST_F(OAuthProviderTest, SignInFailuresBeforeAnyCode) {
  auto client = http();
  // The fixed port is taken.
  auto holder = bind_loopback(0);
  ASSERT_TRUE(holder.ok());
  auto busy = oauth_authorize(provider_->yandex(holder->port()), sign_in("right", client));
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().display(),
            "порт " + std::to_string(holder->port()) + " занят другим приложением, вход невозможен");
  // Two entries: the message shown to the user and the cause beneath it.
  EXPECT_EQ(busy.error().chain().size(), 2u);

  // The word "port" stands where a number belongs, so no address to listen on can be read from it.
  auto bad_redirect = provider_->google();
  bad_redirect.redirect_uri = "http://127.0.0.1:port/";
  EXPECT_EQ(oauth_authorize(bad_redirect, sign_in("right", client)).error().display(),
            "некорректный redirect URI: http://127.0.0.1:port/");

  // No browser: the address is shown for manual use, and the listener waits for it for its whole
  // limit (the fixed port stays taken until then).
  std::uint16_t port = testing::free_loopback_port();
  // Long enough for the check right after the failure to find the listener alive, short enough for
  // the test to wait it out.
  SignInOptions no_browser = sign_in("right", client, 1500ms);
  no_browser.browser = {{"/nonexistent/wrenpost-browser"}};
  auto failed = oauth_authorize(provider_->yandex(port), no_browser);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display().rfind("не удалось открыть браузер. Откройте вручную: " + provider_->base_url() +
                                               "/authorize?client_id=",
                                           0),
            0u);
  // The call has already returned its error, but the port has to be taken still: the listener
  // outlives the call, so a user who opens the address by hand can finish.
  EXPECT_FALSE(bind_loopback(port).ok());
  // Together with the time already spent, this goes at least a second past the 1500 ms limit,
  // leaving the listener room to close.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(bind_loopback(port).ok());

  // Nobody comes back: the (shrunk) sign-in limit.
  auto timed_out = oauth_authorize(provider_->google(), sign_in("nothing", client, 700ms));
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().display().rfind("истекло время ожидания входа", 0), 0u);
}

TEST_F(OAuthProviderTest, SecretsStayOutOfLogsAndErrors) {
  // Installed before the client and the sign-in, so their log lines are captured from the start.
  log::CaptureSink capture;
  auto client = http();
  std::vector<std::string> errors;
  auto token = oauth_authorize(provider_->google(), sign_in("right", client));
  ASSERT_TRUE(token.ok());
  // rt-echo-*: the provider repeats the request (client secret and refresh token) in its refusal.
  for (const char* rt : {"rt-400", "rt-500", "rt-200-no-access", "rt-unknown", "rt-echo-json", "rt-echo-text"}) {
    // Only refusals add text to search; a refresh that succeeds has no error to inspect.
    auto r = refresh_access_token(client, provider_->google(), rt);
    if (!r.ok()) errors.push_back(text_of(r.error()));
  }
  errors.push_back(text_of(refresh_access_token(http(300ms), provider_->google(), "rt-slow").error()));
  errors.push_back(text_of(oauth_authorize(provider_->google(), sign_in("wrong-state", client)).error()));
  // Fetched before the captured text is read, so lines logged by this request are searched too.
  auto sent = token_log();

  std::string everything = capture.text();
  for (const auto& e : errors) everything += "\n" + e;
  // Guards against an empty pass: if the capture had recorded nothing, the searches below would
  // succeed without proving anything.
  EXPECT_NE(capture.text().find("OAuth: токен получен"), std::string::npos);
  // The two prefixes catch whatever token of the fake slips through, including the old refresh
  // tokens that were sent in refused requests.
  std::vector<std::string> secrets = {FakeOAuthProvider::kClientSecret, token->access_token, *token->refresh_token,
                                      "tok-", "rt-"};
  // Codes and verifiers are made during the sign-in, so their values are taken from what the
  // provider received. The client id is left out because error texts may show it.
  for (const auto& request : sent)
    for (const auto& field : request["fields"])
      if (field[0] == "code" || field[0] == "code_verifier" || field[0] == "client_secret") secrets.push_back(field[1]);
  for (const auto& secret : secrets) EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace wrenpost::oauth
