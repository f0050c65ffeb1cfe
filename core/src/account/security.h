#pragma once
// Reading back the connection security that an account row stores as text.
#include <string_view>

#include "net/server_config.h"

namespace wrenpost::account {

using net::Security;
using net::security_text;  // "tls", "starttls", "plain"

// Only the exact texts "starttls" and "plain" choose those; every other text, upper-case forms
// and the empty text included, means implicit TLS, so an odd stored value never lowers security.
Security security_from_stored(std::string_view text);

}  // namespace wrenpost::account
