/*
 * Turns stored text into a connection security by two exact comparisons, with TLS as the default.
 */
#include "account/security.h"

namespace wrenpost::account {

Security security_from_stored(std::string_view text) {
  if (text == "starttls") return Security::starttls;
  if (text == "plain") return Security::plain;
  return Security::tls;
}

}  // namespace wrenpost::account
