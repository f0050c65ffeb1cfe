#pragma once
// Where a mail server is and how to reach it: host, port, connection security and login name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wrenpost::net {

// "tls": TLS from the first byte; "starttls": plain first, upgraded by the protocol's STARTTLS
// (never continuing in plain text); "plain": no TLS at all.
enum class Security { tls, starttls, plain };

std::string_view security_text(Security security);
std::optional<Security> security_from_text(std::string_view text);

struct ServerConfig {
  std::string host;
  std::uint16_t port = 0;
  Security security = Security::tls;
  std::string username;
};

}  // namespace wrenpost::net
