/*
 * Tells a token from a password by prefix, digs the bearer token out of a pasted secret, and
 * builds the raw SASL responses that the session Base64-encodes. Nothing here fails: an
 * unrecognised secret is a password, and a secret without a marker is its own token.
 */
#include "smtp/secret.h"

namespace wrenpost::smtp {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

SecretKind classify_secret(std::string_view secret) {
  for (std::string_view prefix : {"XOAUTH2 ", "ya29.", "1//", "y0_"})
    if (starts_with(secret, prefix)) return SecretKind::token;
  return SecretKind::password;
}

std::string bearer_token_of(std::string_view secret) {
  if (starts_with(secret, "XOAUTH2 ")) return std::string(trim(secret.substr(8)));
  constexpr std::string_view marker = "auth=Bearer ";
  if (auto at = secret.find(marker); at != std::string_view::npos) {
    std::string_view rest = secret.substr(at + marker.size());
    // "auth=Bearer abc\x01\x01" yields "abc"; with no terminator, find_first_of gives npos and the
    // rest is kept whole.
    rest = rest.substr(0, rest.find_first_of(std::string_view("\x01 ", 2)));
    return std::string(trim(rest));
  }
  return std::string(secret);
}

std::string sasl_plain(std::string_view user, std::string_view password) {
  std::string out;
  // Appended as a char, since a "\0" literal would add nothing.
  out += '\0';
  out += user;
  out += '\0';
  out += password;
  return out;
}

std::string sasl_xoauth2(std::string_view user, std::string_view token) {
  std::string out = "user=";
  out += user;
  // Split literal: in one piece, the hex escape would swallow the "a" of "auth".
  out += "\x01" "auth=Bearer ";
  out += token;
  out += "\x01\x01";
  return out;
}

}  // namespace wrenpost::smtp
