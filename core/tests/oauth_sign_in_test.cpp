/*
 * Covers the start of a sign-in: building the authorization address for a provider, choosing the
 * client credentials and provider, and launching the browser. The address tests take the finished
 * URL apart again with query_names and raw_value, so they see the order and percent-encoding that
 * would go over the wire. The browser tests start real programs in place of a browser and judge
 * the launch by its return value or by a file the program leaves behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "oauth/form.h"
#include "oauth/providers.h"
#include "oauth/sign_in.h"
#include "support/temp_dir.h"
#include "util/encoding.h"

namespace wrenpost::oauth {
namespace {

// Returns the parameter names in the order they appear, duplicates included. For "u?a=1&b=2" the
// pieces are "a=1" and "b=2", giving a and b. An empty query, or one that ends in an ampersand,
// yields an empty name, so a stray separator makes the list comparison fail.
std::vector<std::string> query_names(const std::string& url) {
  std::vector<std::string> names;
  std::string query = url.substr(url.find('?') + 1);
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t amp = query.find('&', start);
    std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    names.push_back(piece.substr(0, piece.find('=')));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return names;
}

// Returns the value still percent-encoded. The leading [?&] and the equals sign pin the whole
// name, so code_challenge does not match code_challenge_method. The name goes into the pattern
// unescaped and must hold no regex characters. "<absent>" tells a missing parameter from an empty
// one.
std::string raw_value(const std::string& url, const std::string& name) {
  std::smatch m;
  std::regex re("[?&]" + name + "=([^&]*)");
  return std::regex_search(url, m, re) ? m[1].str() : "<absent>";
}

// Padding with '=' is rejected, while an empty string passes, so the lengths are checked
// separately. The cast matters because isalnum is undefined for negative char values.
bool is_base64url(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

TEST(AuthorizationUrlTest, GoogleCarriesPkceAndItsParametersInOrder) {
  auto provider = google_provider("id-1.apps", "secret");
  auto request = authorization_url(provider, 51234);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->url.rfind("https://accounts.google.com/o/oauth2/v2/auth?client_id=id-1.apps&", 0), 0u);
  EXPECT_EQ(query_names(request->url),
            (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state", "code_challenge",
                                      "code_challenge_method", "access_type", "prompt"}));
  EXPECT_EQ(request->redirect_uri, "http://127.0.0.1:51234");
  EXPECT_EQ(raw_value(request->url, "redirect_uri"), "http%3A%2F%2F127.0.0.1%3A51234");
  EXPECT_EQ(raw_value(request->url, "scope"), "https%3A%2F%2Fmail.google.com%2F");
  EXPECT_EQ(raw_value(request->url, "code_challenge_method"), "S256");
  EXPECT_EQ(raw_value(request->url, "access_type"), "offline");
  EXPECT_EQ(raw_value(request->url, "prompt"), "consent");
  EXPECT_EQ(raw_value(request->url, "state"), request->state);

  // The challenge is the digest of the verifier that the code grant will send.
  std::string challenge = raw_value(request->url, "code_challenge");
  const std::string& v = request->code_verifier;
  // The digest is taken over the 43 characters of the verifier text itself, not over the bytes
  // that text encodes.
  EXPECT_EQ(challenge, util::base64url_encode(util::sha256(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()))));
  for (const std::string* s : {&request->state, &request->code_verifier, &challenge}) EXPECT_TRUE(is_base64url(*s)) << *s;
  // Unpadded base64url turns 16 bytes into 22 characters and 32 bytes, the size of a SHA-256
  // digest, into 43.
  EXPECT_EQ(request->state.size(), 22u);
  EXPECT_EQ(request->code_verifier.size(), 43u);
  EXPECT_EQ(challenge.size(), 43u);

  // The same provider and port must still give a new state and verifier, since both belong to a
  // single sign-in attempt.
  auto again = authorization_url(provider, 51234);
  EXPECT_NE(again->state, request->state);
  EXPECT_NE(again->code_verifier, request->code_verifier);
}

TEST(AuthorizationUrlTest, YandexUsesItsFixedRedirectWithoutPkce) {
  auto provider = yandex_provider("0123456789abcdef0123456789abcdef", "s");
  EXPECT_EQ(provider.redirect_uri, "http://127.0.0.1:56443/");
  EXPECT_FALSE(provider.use_pkce);
  // Port 1 must not show up anywhere: the provider's fixed redirect address takes precedence over
  // the port passed in.
  auto request = authorization_url(provider, 1);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(query_names(request->url),
            (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state"}));
  EXPECT_EQ(request->redirect_uri, "http://127.0.0.1:56443/");
  EXPECT_EQ(raw_value(request->url, "redirect_uri"), "http%3A%2F%2F127.0.0.1%3A56443%2F");
  EXPECT_EQ(raw_value(request->url, "scope"), "mail%3Aimap_ro%20mail%3Asmtp%20login%3Aemail");
  EXPECT_EQ(request->code_verifier.size(), 43u);  // made, but never sent
}

TEST(ProviderLookupTest, SettingsClientBuiltInClientAndNames) {
  ClientCredentials builtin = builtin_google_client();
  // Id and secret fall back separately, so the last case pairs a custom id with the built-in
  // secret.
  struct Case {
    std::optional<std::string> id, secret;
    std::string expect_id, expect_secret;
  };
  const Case cases[] = {
      {"custom.apps", "custom-secret", "custom.apps", "custom-secret"},
      {std::nullopt, std::nullopt, builtin.id, builtin.secret},
      {" \t", "", builtin.id, builtin.secret},  // blank counts as not set
      {"custom.apps", std::nullopt, "custom.apps", builtin.secret},
  };
  for (const auto& c : cases) {
    auto client = google_client(c.id, c.secret);
    EXPECT_EQ(client.id, c.expect_id);
    EXPECT_EQ(client.secret, c.expect_secret);
  }

  auto gmail = provider_for("gmail", {"custom.apps", "custom-secret"});
  ASSERT_TRUE(gmail.has_value());
  EXPECT_EQ(gmail->client_id, "custom.apps");
  EXPECT_TRUE(gmail->use_pkce);
  EXPECT_FALSE(gmail->redirect_uri.has_value());
  EXPECT_FALSE(provider_for("Gmail", {"custom.apps", "x"}).has_value());  // names compare exactly
  EXPECT_FALSE(provider_for("outlook", {"custom.apps", "x"}).has_value());
  EXPECT_FALSE(provider_for("gmail", {"", "x"}).has_value());  // no client at all
  // Yandex is there exactly when the build carries its client.
  EXPECT_EQ(provider_for("yandex", {}).has_value(), !builtin_yandex_client().id.empty());
}

TEST(OpenBrowserTest, StartsTheLauncherWithTheAddressAsOneArgument) {
  // The address holds an ampersand and $(x), which a shell would act on. The program true ignores
  // its arguments and exits with 0.
  EXPECT_TRUE(open_browser("https://example.test/a?b=1&c=$(x)", {{"true"}}));
  EXPECT_FALSE(open_browser("https://example.test/", {{"/nonexistent/wrenpost-browser"}}));
  EXPECT_FALSE(open_browser("https://example.test/", {{}}));
}

TEST(OpenBrowserTest, TheBrowserInheritsNoDescriptors) {
  testing::TempDir dir;
  // Without O_CLOEXEC this descriptor survives an exec, so it stays out of the started program
  // only if the launcher closes it.
  int inherited = ::open((dir / "probe").c_str(), O_CREAT | O_WRONLY, 0600);  // no close-on-exec
  // Descriptors 0 to 2 are the standard streams; the probe has to lie above them to say anything
  // about leaks.
  ASSERT_GE(inherited, 3);
  const auto done = dir / "done";
  // The shell looks up its own descriptor table through $$. It writes to a temporary name and then
  // renames it, so the waiting loop can't see a half-written result. The final "sh" in the command
  // fills $0, which leaves an appended address as a plain argument.
  const std::string script = "if [ -e /proc/$$/fd/" + std::to_string(inherited) + " ]; then echo leaked; else echo closed; fi > '" +
                             done.string() + ".tmp' && mv '" + done.string() + ".tmp' '" + done.string() + "'";
  ASSERT_TRUE(open_browser("https://example.test/", {{"sh", "-c", script, "sh"}}));
  // Waits up to 500 times 10 ms, about five seconds, because the script may still be running when
  // open_browser returns.
  for (int i = 0; i < 500 && !std::filesystem::exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(done), "closed\n");
  ::close(inherited);
}

}  // namespace
}  // namespace wrenpost::oauth
