#pragma once
// Connection security of a mail server and the text form the account rows store.
#include <string_view>

namespace wrenpost::account {

enum class Security { tls, starttls, plain };

// "tls", "starttls", "plain".
std::string_view security_text(Security security);
// Only the exact texts "starttls" and "plain" choose those; every other text, upper-case forms
// and the empty text included, means implicit TLS, so an odd stored value never lowers security.
Security security_from_text(std::string_view text);

}  // namespace wrenpost::account
