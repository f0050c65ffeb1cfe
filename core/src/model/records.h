#pragma once
// Values the store keeps as JSON text: address and Message-ID lists, the parts cut from a message's
// visible text, an OAuth grant, the token endpoint's reply and the fallback secrets file. Writers
// never fail; readers take the whole text and fail on anything but the exact record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace wrenpost::model {

struct Address {
  std::optional<std::string> name;
  std::string email;

  std::string serialize() const;  // {"name":...,"email":...}
  bool operator==(const Address&) const = default;
};

// `[` the objects joined by `,` `]`.
std::string serialize_address_list(const std::vector<Address>& addresses);
Result<std::vector<Address>> parse_address_list(std::string_view text);

// Message-ID lists (References): a JSON array of strings.
std::string serialize_string_list(const std::vector<std::string>& items);
Result<std::vector<std::string>> parse_string_list(std::string_view text);

struct HiddenParts {
  std::optional<std::string> signature;
  std::optional<std::string> quote;
  std::uint64_t noise_removed = 0;  // bytes

  std::string serialize() const;
  bool operator==(const HiddenParts&) const = default;
};

Result<HiddenParts> parse_hidden_parts(std::string_view text);

// A stored OAuth grant. Holds secrets: never log it or put it into an error text.
struct OAuthToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
  std::string token_type;
  std::optional<std::string> scope;

  std::string serialize() const;
  bool operator==(const OAuthToken&) const = default;
};

Result<OAuthToken> parse_oauth_token(std::string_view text);

// The OAuth 2.0 token endpoint's reply (read only).
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;  // seconds
  std::optional<std::string> token_type;
  std::optional<std::string> scope;

  bool operator==(const TokenResponse&) const = default;
};

Result<TokenResponse> parse_token_response(std::string_view text);

// Content of the fallback secrets file: credential user name to secret.
using SecretsMap = std::map<std::string, std::string>;

std::string serialize_secrets_map(const SecretsMap& secrets);
// Every value must be a string; of two equal names the later wins.
Result<SecretsMap> parse_secrets_map(std::string_view text);

}  // namespace wrenpost::model
