/*
 * Asks the provider's own API for the address behind an access token. fetch_mailbox_address picks
 * the address to call, the authorization scheme and the JSON keys by provider name, and
 * first_address pulls a plausible mailbox out of the reply. A failed request, a reply without an
 * address and an unknown provider all come back as errors.
 */
#include "oauth/mailbox_address.h"

#include <fmt/format.h>

#include "oauth/token_requests.h"

namespace wrenpost::oauth {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A string of nothing but spaces leaves start == end and gives an empty string.
std::string trim(std::string s) {
  std::size_t start = 0, end = s.size();
  while (start < end && is_json_space(s[start])) ++start;
  while (end > start && is_json_space(s[end - 1])) --end;
  return s.substr(start, end - start);
}

}  // namespace

std::optional<std::string> first_address(const nlohmann::json& value, const std::vector<std::string>& keys) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& key : keys) {
    auto it = value.find(key);
    // A missing or non-string value, such as null, moves on to the next key.
    if (it == value.end() || !it->is_string()) continue;
    std::string address = trim(it->get<std::string>());
    // front() needs a non-empty string, which the "@" found just before guarantees. An empty
    // default_email ends the search here, even if email holds an address.
    if (address.find('@') != std::string::npos && address.front() != '@') return address;
    return std::nullopt;
  }
  return std::nullopt;
}

Result<std::string> fetch_mailbox_address(const HttpsClient& http, std::string_view provider_name,
                                          const OAuthToken& token, const Endpoints& endpoints) {
  if (provider_name == "gmail") {
    auto reply = WP_TRY(get_json(http, endpoints.gmail_api + "/gmail/v1/users/me/profile", "Bearer", token.access_token));
    auto address = first_address(reply, {"emailAddress"});
    if (!address) return Error("Google не сообщил адрес ящика");
    return *address;
  }
  if (provider_name == "yandex") {
    // Yandex expects the scheme word "OAuth" before the token, where Google takes "Bearer".
    auto reply = WP_TRY(get_json(http, endpoints.yandex_login + "/info?format=json", "OAuth", token.access_token));
    auto address = first_address(reply, {"default_email", "email"});
    if (!address)
      return Error(fmt::format("Яндекс не сообщил адрес ящика. Разрешите приложению право login:email в {} "
                               "или укажите адрес вручную.",
                               endpoints.yandex_oauth_host));
    return *address;
  }
  return Error(fmt::format("провайдер {} не умеет сообщать адрес ящика", provider_name));
}

}  // namespace wrenpost::oauth
