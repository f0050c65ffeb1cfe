/*
 * Trades an authorization code or a refresh token for a grant by form POST, and fetches JSON with
 * an access token. Both grants build their fields, send them through request_token and convert the
 * reply with token_from_response; they differ in the fields and in the refresh token to fall back
 * on. A refused token request becomes an error text from which the secrets of that request are
 * blanked.
 */
#include "oauth/token_requests.h"

#include <fmt/format.h>

#include "oauth/form.h"
#include "util/clock.h"
#include "util/redact.h"

namespace wrenpost::oauth {

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    // Steps over a lead byte, then over its continuation bytes (10xxxxxx), so a character is never
    // cut in half: for "да!" and a count of 2, i goes 2, 4 and the result is four bytes.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return sanitize_utf8(text.substr(0, i));
}

std::optional<std::string> error_text_of(const std::optional<nlohmann::json>& reply) {
  if (!reply || !reply->is_object()) return std::nullopt;
  auto it = reply->find("error_description");
  // The fallback applies only when error_description is absent; one that is present but not a
  // string gives no text at all.
  if (it == reply->end()) it = reply->find("error");
  if (it == reply->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> secret_values(const FormFields& fields) {
  std::vector<std::string> out;
  for (const auto& [name, value] : fields) {
    // Secrets are recognised by field name, so a new secret field must be added here or its value
    // may show up in error texts.
    if (name == "client_secret" || name == "refresh_token" || name == "code" || name == "code_verifier") out.push_back(value);
  }
  return out;
}

Result<TokenResponse> request_token(const HttpsClient& http, const OAuthProviderConfig& provider,
                                    const FormFields& fields) {
  HttpReply reply = WP_TRY(http.post_form(provider.token_url, encode_form(fields)));
  if (reply.status == 200) {
    // The parse error names fields and types only, never the reply's values.
    return WP_TRY_CTX(model::parse_token_response(reply.body),
                      fmt::format("не удалось разобрать ответ {}", provider_name_genitive(provider)));
  }
  std::optional<nlohmann::json> parsed;
  // The refusal may be an HTML page or empty; with exceptions off that leaves parsed empty, and
  // the raw body is used for the reason.
  nlohmann::json value = nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) parsed = std::move(value);
  // A provider may repeat the request in its refusal: its secret values never reach the error.
  const auto secrets = secret_values(fields);
  auto described = error_text_of(parsed);
  // Redaction comes before the cut to 200 characters: a secret split by the cut would no longer
  // match and its first part would stay in the text.
  std::string reason = described ? sanitize_utf8(util::redact(*described, secrets))
                                 : first_chars(util::redact(reply.body, secrets), 200);
  return Error(fmt::format("{} отклонил запрос токена: {}", provider_display_name(provider), reason));
}

OAuthToken token_from_response(const TokenResponse& reply, std::optional<std::string> previous_refresh,
                               std::int64_t now) {
  OAuthToken token;
  token.access_token = reply.access_token;
  token.token_type = reply.token_type.value_or("Bearer");
  // A new refresh token replaces the old one; without this fallback a refresh reply that omits it
  // would leave a grant that cannot be renewed.
  token.refresh_token = reply.refresh_token ? reply.refresh_token : std::move(previous_refresh);
  token.scope = reply.scope;
  // A reply without a lifetime counts as one hour: with now at 1000, expires_at becomes 4600.
  token.expires_at = now + reply.expires_in.value_or(3600);
  return token;
}

Result<OAuthToken> exchange_code(const HttpsClient& http, const OAuthProviderConfig& provider,
                                 const std::string& code, const std::string& redirect_uri,
                                 const std::string& code_verifier) {
  FormFields fields = {{"code", code},
                       {"client_id", provider.client_id},
                       {"client_secret", provider.client_secret},
                       {"redirect_uri", redirect_uri},
                       {"grant_type", "authorization_code"}};
  // Follows the same flag as authorization_url, so a verifier is sent exactly when a challenge
  // was.
  if (provider.use_pkce) fields.emplace_back("code_verifier", code_verifier);
  TokenResponse reply = WP_TRY(request_token(http, provider, fields));
  // A first sign-in has no earlier refresh token, so the grant has one only if the reply does. The
  // clock is read after the reply has arrived.
  return token_from_response(reply, std::nullopt, util::now_unix_seconds());
}

Result<OAuthToken> refresh_access_token(const HttpsClient& http, const OAuthProviderConfig& provider,
                                        const std::string& refresh_token) {
  FormFields fields = {{"client_id", provider.client_id},
                       {"client_secret", provider.client_secret},
                       {"refresh_token", refresh_token},
                       {"grant_type", "refresh_token"}};
  TokenResponse reply = WP_TRY(request_token(http, provider, fields));
  // The token just used is passed as the fallback, so it stays in the grant unless the provider
  // issues another.
  return token_from_response(reply, refresh_token, util::now_unix_seconds());
}

Result<nlohmann::json> get_json(const HttpsClient& http, const std::string& url, const std::string& scheme,
                                const std::string& token) {
  HttpReply reply = WP_TRY(http.get(url, {"Authorization: " + scheme + " " + token, "Accept: application/json"}));
  if (reply.status != 200)
    return Error(fmt::format("HTTP {} от {}: {}", reply.status, url, first_chars(reply.body, 200)));
  nlohmann::json value = nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  // Any valid JSON is returned, arrays and plain values included, so callers must check the type
  // themselves.
  if (value.is_discarded()) return Error(fmt::format("ответ {} не является JSON", url));
  return value;
}

}  // namespace wrenpost::oauth
