/*
 * Chooses what an account logs in with: an OAuth access token if it has a grant, else the stored
 * password. Each login goes through resolve(), which asks fresh_access_token() first and reads the
 * password only when that returns none. An error there, such as a failed refresh, ends the login
 * and does not fall back to the password. Renewed grants are written back to the store, under a
 * lock for each account.
 */
#include "oauth/login_secrets.h"

#include <fmt/format.h>

#include "imapclient/login_secret.h"

namespace wrenpost::oauth {

std::string xoauth2_response(std::string_view user, std::string_view access_token) {
  return imapclient::xoauth2_initial_response(user, access_token);
}

LoginSecrets::LoginSecrets(LoginSecretDeps deps) : deps_(std::move(deps)) {}

// locks_mutex_ guards only the map and is released on return, so a slow refresh for one account
// does not hold up another.
std::shared_ptr<std::mutex> LoginSecrets::account_lock(std::int64_t account_id) {
  std::lock_guard guard(locks_mutex_);
  auto& lock = account_locks_[account_id];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

Result<std::optional<std::string>> LoginSecrets::fresh_access_token(std::int64_t account_id) {
  auto provider_name = WP_TRY(deps_.secrets->get(account_id, "oauth_provider"));
  // An account with no provider recorded counts as "gmail"; if it has no grant either, the check
  // below still leads it to its password.
  auto provider = WP_TRY(deps_.provider(provider_name.value_or("gmail")));
  if (!provider) return std::optional<std::string>{};

  auto lock = account_lock(account_id);
  std::lock_guard guard(*lock);
  // Read only once the lock is held, so a login that waited sees the grant the other one has just
  // stored.
  auto stored = WP_TRY(deps_.secrets->get(account_id, "oauth"));
  if (!stored) return std::optional<std::string>{};
  OAuthToken token = WP_TRY(model::parse_oauth_token(*stored));
  // With expires_at 1000 the token is used up to now = 879; from 880 on it is renewed.
  if (deps_.now() < token.expires_at - kExpiryMarginSeconds) return std::optional<std::string>(token.access_token);

  if (!token.refresh_token) return Error("токен истёк, войдите заново");
  OAuthToken renewed = WP_TRY(deps_.refresh(*provider, *token.refresh_token));
  // Saved before it is used: if the write fails, the login fails too.
  WP_TRY(deps_.secrets->set(account_id, "oauth", renewed.serialize()));
  return std::optional<std::string>(renewed.access_token);
}

Result<ResolvedSecret> LoginSecrets::resolve(std::int64_t account_id, std::string_view user, std::string_view kind) {
  auto access_token = WP_TRY(fresh_access_token(account_id));
  if (access_token) {
    if (kind == "smtp") return ResolvedSecret{true, "XOAUTH2 " + *access_token};
    return ResolvedSecret{true, xoauth2_response(user, *access_token)};
  }
  auto password = WP_TRY(deps_.secrets->get(account_id, kind));
  if (!password) return Error(fmt::format("для аккаунта не сохранён секрет {}", kind));
  return ResolvedSecret{false, std::move(*password)};
}

Result<std::string> LoginSecrets::login_secret(std::int64_t account_id, std::string_view user,
                                               std::string_view kind) {
  ResolvedSecret secret = WP_TRY(resolve(account_id, user, kind));
  return std::move(secret.value);
}

Status LoginSecrets::store_oauth_token(std::int64_t account_id, const std::string& email,
                                       const std::string& provider, const OAuthToken& token) {
  WP_TRY(deps_.secrets->set(account_id, "oauth", token.serialize()));
  WP_TRY(deps_.secrets->set(account_id, "oauth_email", email));
  WP_TRY(deps_.secrets->set(account_id, "oauth_provider", provider));
  return ok_status();
}

}  // namespace wrenpost::oauth
