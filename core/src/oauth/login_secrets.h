#pragma once
// Which secret an account logs in with: its stored password, or an XOAUTH2 response built from an
// access token that is refreshed first when it expires within two minutes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "oauth/providers.h"
#include "model/records.h"
#include "util/error.h"

namespace wrenpost::oauth {

using model::OAuthToken;
using model::TokenResponse;

// What the login secrets need of the credential store (the account's secrets by kind).
class AccountSecrets {
 public:
  virtual ~AccountSecrets() = default;
  virtual Result<std::optional<std::string>> get(std::int64_t account_id, std::string_view kind) = 0;
  virtual Status set(std::int64_t account_id, std::string_view kind, const std::string& value) = 0;
};

struct LoginSecretDeps {
  AccountSecrets* secrets = nullptr;
  // The provider record of a name, or none (Core::oauth_provider).
  std::function<Result<std::optional<OAuthProviderConfig>>(const std::string& name)> provider;
  std::function<Result<OAuthToken>(const OAuthProviderConfig&, const std::string& refresh_token)> refresh;
  std::function<std::int64_t()> now;  // Unix seconds
};

// An access token is used as it stands only while now < expiresAt - this.
inline constexpr std::int64_t kExpiryMarginSeconds = 120;

// "user=<user>\x01auth=Bearer <token>\x01\x01": the SASL XOAUTH2 initial response (before Base64).
std::string xoauth2_response(std::string_view user, std::string_view access_token);

// A login secret with its kind: a password that happens to look like an XOAUTH2 string is still a
// password, so the clients must not guess.
struct ResolvedSecret {
  bool oauth = false;
  std::string value;
};

class LoginSecrets {
 public:
  explicit LoginSecrets(LoginSecretDeps deps);

  // login_secret() with the kind of secret it chose.
  Result<ResolvedSecret> resolve(std::int64_t account_id, std::string_view user, std::string_view kind);

  // kind "imap" or "smtp". For an OAuth account: the XOAUTH2 response for IMAP, "XOAUTH2 <token>" for SMTP.
  Result<std::string> login_secret(std::int64_t account_id, std::string_view user, std::string_view kind);

  // Writes oauth, oauth_email and oauth_provider, in that order, stopping at the first failure.
  Status store_oauth_token(std::int64_t account_id, const std::string& email, const std::string& provider,
                           const OAuthToken& token);

 private:
  // A fresh access token for the account, or none when it has no grant (or no known provider).
  Result<std::optional<std::string>> fresh_access_token(std::int64_t account_id);
  std::shared_ptr<std::mutex> account_lock(std::int64_t account_id);

  LoginSecretDeps deps_;
  std::mutex locks_mutex_;
  // One lock per account: two logins that both see an expiring token refresh it one after the other,
  // and the second finds the first one's grant fresh instead of overwriting it with an older one.
  std::map<std::int64_t, std::shared_ptr<std::mutex>> account_locks_;
};

}  // namespace wrenpost::oauth
