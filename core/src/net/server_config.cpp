/*
 * Turns each connection security mode into its text and back. Matching is exact: "TLS" or an empty
 * text gives nothing, so the words in both functions must stay the same.
 */
#include "net/server_config.h"

namespace wrenpost::net {

std::string_view security_text(Security security) {
  switch (security) {
    case Security::tls: return "tls";
    case Security::starttls: return "starttls";
    case Security::plain: return "plain";
  }
  return "tls";
}

std::optional<Security> security_from_text(std::string_view text) {
  if (text == "tls") return Security::tls;
  if (text == "starttls") return Security::starttls;
  if (text == "plain") return Security::plain;
  return std::nullopt;
}

}  // namespace wrenpost::net
