/*
 * Builds an XOAUTH2 login text from an address and a token in one pass.
 */
#include "imapclient/login_secret.h"

namespace wrenpost::imapclient {

std::string xoauth2_initial_response(std::string_view address, std::string_view access_token) {
  std::string out = "user=";
  out.append(address);
  // The literal is split because "\x01a" would be read as one longer hex escape.
  out += "\x01" "auth=Bearer ";
  out.append(access_token);
  out += "\x01\x01";
  return out;
}

}  // namespace wrenpost::imapclient
