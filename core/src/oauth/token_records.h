#pragma once
// The OAuth grant as the program keeps it and the token endpoint's reply as it arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace wrenpost::oauth {

struct OAuthToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
  std::string token_type = "Bearer";
  std::optional<std::string> scope;

  bool operator==(const OAuthToken&) const = default;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> token_type;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> scope;
};

// Compact JSON, keys accessToken, refreshToken, expiresAt, tokenType, scope (absent as null).
std::string serialize_oauth_token(const OAuthToken& token);
Result<OAuthToken> parse_oauth_token(std::string_view json);
Result<TokenResponse> parse_token_response(std::string_view json);

}  // namespace wrenpost::oauth
