#pragma once
// How an SMTP login secret is used: a password (PLAIN, then LOGIN) or an OAuth access token (XOAUTH2).
#include <string>
#include <string_view>

namespace wrenpost::smtp {

enum class SecretKind { password, token };

// A secret counts as a token when it starts with "XOAUTH2 " or with the prefix of a Google access
// token ("ya29."), a Google refresh token ("1//") or a Yandex token ("y0_"); anything else is a
// password. Callers that know the kind should pass it instead of relying on this guess.
SecretKind classify_secret(std::string_view secret);

// The access token inside a secret: after "XOAUTH2 " (trimmed), after "auth=Bearer " up to the
// next 0x01 or space (trimmed), or else the whole secret unchanged.
std::string bearer_token_of(std::string_view secret);

// SASL initial responses (before Base64).
std::string sasl_plain(std::string_view user, std::string_view password);
std::string sasl_xoauth2(std::string_view user, std::string_view token);

}  // namespace wrenpost::smtp
