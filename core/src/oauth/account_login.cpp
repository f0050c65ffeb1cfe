/*
 * Ties the stored secrets, the settings and the HTTP options to the OAuth code, so that a caller
 * deals with one object for signing in and for fetching an account's secret. sign_in() looks up
 * the provider and returns the result of the authorisation; store_oauth_token() is a separate
 * call. Secret lookups go to logins_, which reaches back through the callbacks given in the
 * constructor for the provider, the token refresh and the clock.
 */
#include "oauth/account_login.h"

#include <fmt/format.h>

#include "oauth/token_requests.h"
#include "util/clock.h"

namespace wrenpost::oauth {

Result<std::optional<std::string>> SecretStoreSecrets::get(std::int64_t account_id, std::string_view kind) {
  return store_.get(account_id, kind);
}

Status SecretStoreSecrets::set(std::int64_t account_id, std::string_view kind, const std::string& value) {
  return store_.set(account_id, kind, value);
}

// logins_ is given the address of secrets_ and callbacks that capture `this`, so the object must
// stay where it was built. http_ reads the member options_, as the parameter is moved into it.
AccountLogin::AccountLogin(secret::SecretStore secrets, std::function<Result<settings::Settings>()> settings,
                           AccountLoginOptions options)
    : settings_(std::move(settings)),
      options_(std::move(options)),
      http_(options_.http),
      secrets_(std::move(secrets)),
      logins_({&secrets_,
               [this](const std::string& name) -> Result<std::optional<OAuthProviderConfig>> {
                 return oauth_provider(name);
               },
               [this](const OAuthProviderConfig& provider, const std::string& refresh_token) {
                 return refresh_access_token(http_, provider, refresh_token);
               },
               [] { return util::now_unix_seconds(); }}) {}

// A missing settings function or a failed load gives default Settings and no error, so the lookup
// goes on with them.
ClientCredentials AccountLogin::google_oauth_client() const {
  auto loaded = settings_ ? settings_() : Result<settings::Settings>(settings::Settings{});
  settings::Settings settings = loaded.ok() ? std::move(loaded).value() : settings::Settings{};
  return google_client(settings.google_client_id, settings.google_client_secret);
}

std::optional<OAuthProviderConfig> AccountLogin::oauth_provider(std::string_view name) const {
  // Only Google's client depends on the settings; Yandex's is the build's own.
  ClientCredentials google = name == "gmail" ? google_oauth_client() : ClientCredentials{};
  return provider_for(name, google, options_.endpoints);
}

Result<model::OAuthToken> AccountLogin::sign_in(std::string_view name, SignInOptions options) const {
  auto provider = oauth_provider(name);
  if (!provider) return Error(fmt::format("OAuth-клиент {} не собран в приложении", name));
  // Only fills a gap: an `http` set by the caller wins. The pointer is to http_, so this object
  // must outlive the sign-in.
  if (!options.http) options.http = &http_;
  return oauth_authorize(*provider, options);
}

Result<std::string> AccountLogin::login_secret(std::int64_t account_id, std::string_view user,
                                               std::string_view kind) {
  return logins_.login_secret(account_id, user, kind);
}

Result<ResolvedSecret> AccountLogin::resolve_secret(std::int64_t account_id, std::string_view user,
                                                    std::string_view kind) {
  return logins_.resolve(account_id, user, kind);
}

Status AccountLogin::store_oauth_token(std::int64_t account_id, const std::string& email,
                                       const std::string& provider, const model::OAuthToken& token) {
  return logins_.store_oauth_token(account_id, email, provider, token);
}

}  // namespace wrenpost::oauth
