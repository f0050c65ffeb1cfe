#pragma once
// The two OAuth providers, Google and Yandex: where their endpoints are and what the program asks of
// them. Endpoint addresses are gathered in `Endpoints` so that tests can point them at a fake provider.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenpost::oauth {

struct OAuthProviderConfig {
  std::string id;  // "gmail" or "yandex"
  std::string auth_url;
  std::string token_url;
  std::string client_id;
  std::string client_secret;
  std::vector<std::string> scopes;
  std::vector<std::pair<std::string, std::string>> extra_params;
  std::optional<std::string> redirect_uri;  // absent: a free loopback port
  bool use_pkce = false;
};

struct Endpoints {
  std::string google_auth = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string google_token = "https://oauth2.googleapis.com/token";
  std::string gmail_api = "https://gmail.googleapis.com";  // + /gmail/v1/users/me/profile
  std::string yandex_oauth_host = "oauth.yandex.ru";
  std::string yandex_auth = "https://oauth.yandex.ru/authorize";
  std::string yandex_token = "https://oauth.yandex.ru/token";
  std::string yandex_login = "https://login.yandex.ru";  // + /info?format=json
  // Yandex only accepts the redirect address registered with the client, so its port is fixed.
  std::uint16_t yandex_redirect_port = 56443;
};

inline constexpr const char* kGoogleMailScope = "https://mail.google.com/";

OAuthProviderConfig google_provider(std::string client_id, std::string client_secret,
                                    const Endpoints& endpoints = {});
OAuthProviderConfig yandex_provider(std::string client_id, std::string client_secret,
                                    const Endpoints& endpoints = {});

// The client identifiers and secrets this build was configured with (empty when none were given).
struct ClientCredentials {
  std::string id;
  std::string secret;
};
ClientCredentials builtin_google_client();
ClientCredentials builtin_yandex_client();

// The Google client: the settings' googleClientId/googleClientSecret when set (not null, not
// blank), else the built-in ones.
ClientCredentials google_client(const std::optional<std::string>& settings_id,
                                const std::optional<std::string>& settings_secret);

// The provider record of a name ("gmail" or "yandex", compared exactly), or none: also when the
// build carries no client for it.
std::optional<OAuthProviderConfig> provider_for(std::string_view name, const ClientCredentials& google,
                                                const Endpoints& endpoints = {});

// The readable provider name in error texts: "Google", "Яндекс".
std::string provider_display_name(const OAuthProviderConfig& provider);
// The same in the genitive, as in "ответ Яндекса": "Google", "Яндекса".
std::string provider_name_genitive(const OAuthProviderConfig& provider);

}  // namespace wrenpost::oauth
