#pragma once
// The token endpoint: the authorization-code grant at the end of a sign-in, the refresh grant
// before a login, and how replies become grants or error texts.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "oauth/https_client.h"
#include "oauth/providers.h"
#include "model/records.h"
#include "util/error.h"

namespace wrenpost::oauth {

using model::OAuthToken;
using model::TokenResponse;

using FormFields = std::vector<std::pair<std::string, std::string>>;

Result<OAuthToken> exchange_code(const HttpsClient& http, const OAuthProviderConfig& provider,
                                 const std::string& code, const std::string& redirect_uri,
                                 const std::string& code_verifier);
Result<OAuthToken> refresh_access_token(const HttpsClient& http, const OAuthProviderConfig& provider,
                                        const std::string& refresh_token);

// The form POST to the provider's token endpoint.
Result<TokenResponse> request_token(const HttpsClient& http, const OAuthProviderConfig& provider,
                                    const FormFields& fields);

// `now` is Unix seconds; a reply without a refresh token keeps `previous_refresh`.
OAuthToken token_from_response(const TokenResponse& reply, std::optional<std::string> previous_refresh,
                               std::int64_t now);

// The values of a token request that are secret (client secret, refresh token, code, code
// verifier); util::redact blanks their encoded spellings too.
std::vector<std::string> secret_values(const FormFields& fields);

// "error_description", else "error", when it holds a string; nothing for anything else.
std::optional<std::string> error_text_of(const std::optional<nlohmann::json>& reply);

// GET with "Authorization: <scheme> <token>"; a status other than 200 is an error naming the URL.
Result<nlohmann::json> get_json(const HttpsClient& http, const std::string& url, const std::string& scheme,
                                const std::string& token);

// The first `count` characters (UTF-8 code points) of a text.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace wrenpost::oauth
