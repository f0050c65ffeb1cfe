#pragma once
// The secret an IMAP login uses. Its kind travels with it: a password that happens to begin with
// "user=" is still a password and goes to LOGIN, never to AUTHENTICATE.
#include <string>
#include <string_view>

namespace wrenpost::imapclient {

struct LoginSecret {
  enum class Kind { password, xoauth2 };
  Kind kind = Kind::password;
  // The password, or the whole XOAUTH2 initial response (see xoauth2_initial_response).
  std::string value;

  static LoginSecret password(std::string text) { return {Kind::password, std::move(text)}; }
  static LoginSecret xoauth2(std::string initial_response) { return {Kind::xoauth2, std::move(initial_response)}; }
};

// "user=" address 0x01 "auth=Bearer " token 0x01 0x01 (before Base64).
std::string xoauth2_initial_response(std::string_view address, std::string_view access_token);

}  // namespace wrenpost::imapclient
