#include "account/security.h"

namespace wrenpost::account {

std::string_view security_text(Security security) {
  switch (security) {
    case Security::starttls: return "starttls";
    case Security::plain: return "plain";
    case Security::tls: break;
  }
  return "tls";
}

Security security_from_text(std::string_view text) {
  if (text == "starttls") return Security::starttls;
  if (text == "plain") return Security::plain;
  return Security::tls;
}

}  // namespace wrenpost::account
