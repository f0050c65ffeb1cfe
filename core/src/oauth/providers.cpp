/*
 * Builds the record that describes a sign-in with Google or Yandex. provider_for is the entry by
 * name: it takes the Google client from its caller, usually chosen by google_client, but the
 * Yandex one straight from the build, and passes either to the matching builder.
 */
#include "oauth/providers.h"

namespace wrenpost::oauth {

OAuthProviderConfig google_provider(std::string client_id, std::string client_secret,
                                    const Endpoints& endpoints) {
  OAuthProviderConfig p;
  p.id = "gmail";
  p.auth_url = endpoints.google_auth;
  p.token_url = endpoints.google_token;
  p.client_id = std::move(client_id);
  p.client_secret = std::move(client_secret);
  p.scopes = {kGoogleMailScope};
  // Offline access asks Google for a refresh token, without which an expired grant cannot be
  // renewed; forcing the consent screen makes it issue one again on a repeated sign-in.
  p.extra_params = {{"access_type", "offline"}, {"prompt", "consent"}};
  p.use_pkce = true;
  return p;
}

OAuthProviderConfig yandex_provider(std::string client_id, std::string client_secret,
                                    const Endpoints& endpoints) {
  OAuthProviderConfig p;
  p.id = "yandex";
  p.auth_url = endpoints.yandex_auth;
  p.token_url = endpoints.yandex_token;
  p.client_id = std::move(client_id);
  p.client_secret = std::move(client_secret);
  p.scopes = {"mail:imap_ro", "mail:smtp", "login:email"};
  p.redirect_uri = "http://127.0.0.1:" + std::to_string(endpoints.yandex_redirect_port) + "/";
  p.use_pkce = false;
  return p;
}

namespace {
bool is_set(const std::optional<std::string>& value) {
  return value && value->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}
}  // namespace

ClientCredentials google_client(const std::optional<std::string>& settings_id,
                                const std::optional<std::string>& settings_secret) {
  ClientCredentials builtin = builtin_google_client();
  // The id and the secret fall back separately, each when its own setting is absent or blank.
  return {is_set(settings_id) ? *settings_id : builtin.id, is_set(settings_secret) ? *settings_secret : builtin.secret};
}

std::optional<OAuthProviderConfig> provider_for(std::string_view name, const ClientCredentials& google,
                                                const Endpoints& endpoints) {
  if (name == "yandex") {
    ClientCredentials yandex = builtin_yandex_client();
    // Only the id decides whether a client exists; an empty secret is passed on.
    if (yandex.id.empty()) return std::nullopt;
    return yandex_provider(yandex.id, yandex.secret, endpoints);
  }
  if (name == "gmail") {
    if (google.id.empty()) return std::nullopt;
    return google_provider(google.id, google.secret, endpoints);
  }
  return std::nullopt;
}

std::string provider_display_name(const OAuthProviderConfig& provider) {
  // Any id other than "yandex" is shown as Google, so a third provider would need its own case
  // here and below.
  return provider.id == "yandex" ? "Яндекс" : "Google";
}

std::string provider_name_genitive(const OAuthProviderConfig& provider) {
  return provider.id == "yandex" ? "Яндекса" : "Google";
}

}  // namespace wrenpost::oauth
