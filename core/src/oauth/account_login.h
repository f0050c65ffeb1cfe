#pragma once
// The login side of the core handle: the OAuth client of each provider, the stored grant of each
// account and the secret each IMAP or SMTP login uses, over the program's secret store and settings.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "oauth/https_client.h"
#include "oauth/login_secrets.h"
#include "oauth/providers.h"
#include "oauth/sign_in.h"
#include "secret/secret_store.h"
#include "model/records.h"
#include "settings/settings.h"
#include "util/error.h"

namespace wrenpost::oauth {

// The account secrets of the secret store, as the login secrets read and write them.
class SecretStoreSecrets : public AccountSecrets {
 public:
  explicit SecretStoreSecrets(secret::SecretStore store) : store_(std::move(store)) {}
  Result<std::optional<std::string>> get(std::int64_t account_id, std::string_view kind) override;
  Status set(std::int64_t account_id, std::string_view kind, const std::string& value) override;

 private:
  secret::SecretStore store_;
};

struct AccountLoginOptions {
  HttpsOptions http;     // tests: their own CA and shorter limits
  Endpoints endpoints;   // tests: a fake provider
  SignInOptions sign_in;  // the browser sign-in (tests: a fake browser); its `http` is set by the login
};

class AccountLogin {
 public:
  // `settings` loads the user's settings; a failure counts as the defaults.
  AccountLogin(secret::SecretStore secrets, std::function<Result<settings::Settings>()> settings,
               AccountLoginOptions options = {});
  AccountLogin(const AccountLogin&) = delete;
  AccountLogin& operator=(const AccountLogin&) = delete;

  ClientCredentials google_oauth_client() const;
  std::optional<OAuthProviderConfig> oauth_provider(std::string_view name) const;
  Result<std::string> login_secret(std::int64_t account_id, std::string_view user, std::string_view kind);
  Result<ResolvedSecret> resolve_secret(std::int64_t account_id, std::string_view user, std::string_view kind);
  Status store_oauth_token(std::int64_t account_id, const std::string& email, const std::string& provider,
                           const model::OAuthToken& token);

  // A whole browser sign-in with the provider of `name` (blocking, up to the sign-in limit); no
  // client for the name fails with "OAuth-клиент {name} не собран в приложении".
  Result<model::OAuthToken> sign_in(std::string_view name, SignInOptions options) const;
  // With the sign-in options the login was made with.
  Result<model::OAuthToken> sign_in(std::string_view name) const { return sign_in(name, options_.sign_in); }

  const HttpsClient& http() const { return http_; }
  const Endpoints& endpoints() const { return options_.endpoints; }

 private:
  std::function<Result<settings::Settings>()> settings_;
  AccountLoginOptions options_;
  HttpsClient http_;
  SecretStoreSecrets secrets_;
  LoginSecrets logins_;
};

}  // namespace wrenpost::oauth
