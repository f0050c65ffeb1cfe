/*
 * Writes and reads the stored grant as JSON and reads the token endpoint's reply. Both readers
 * share one strict parse, then take the fields in turn through helpers that treat an absent key
 * and a null alike, and stop at the first field that fails. Stored grants use camelCase keys and
 * replies snake_case, so neither reader accepts the other's text. Errors name the record and at
 * most a field, never a value, which keeps tokens out of messages.
 */
#include "oauth/token_records.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace wrenpost::oauth {
namespace {

using Json = nlohmann::ordered_json;

// A parse that refuses a key standing twice in one object: a grant or reply with two
// "access_token"s has no single meaning.
Result<Json> parse_strict(std::string_view text, std::string_view record) {
  // The JSON library accepts a repeated key without complaint, so the callback records it here and
  // the verdict follows after the parse.
  bool duplicate = false;
  // One list of keys for each object still open, innermost last: {"a":{"x":1},"b":{"x":2}} passes,
  // while {"a":1,"a":2} is refused, at any depth.
  std::vector<std::vector<std::string>> seen;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      seen.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (event == Json::parse_event_t::key && !seen.empty()) {
      const std::string key = parsed.get<std::string>();
      for (const auto& k : seen.back())
        if (k == key) duplicate = true;
      seen.back().push_back(key);
    }
    // Returning false would drop the element from the result.
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  // With exceptions off, broken text gives a discarded value. This test comes first, so text that
  // is both broken and has a repeated key is reported as broken.
  if (value.is_discarded()) return Error(fmt::format("{}: некорректный JSON", record));
  if (duplicate) return Error(fmt::format("{}: повторяющийся ключ", record));
  if (!value.is_object()) return Error(fmt::format("{}: ожидался объект JSON", record));
  return value;
}

// Two layers: the outer error means a value of the wrong type, the empty inner optional means
// absent or null.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key, std::string_view record) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Error(fmt::format("{}: поле {} должно быть строкой", record, key));
  return std::optional<std::string>(it->get<std::string>());
}

// Accepts 3600 but refuses "3600" in quotes and 3600.0, which the parser stores as a string and a
// floating-point number.
Result<std::optional<std::int64_t>> optional_integer(const Json& object, const char* key,
                                                     std::string_view record) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::int64_t>{};
  if (it->is_number_integer()) return std::optional<std::int64_t>(it->get<std::int64_t>());
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return std::optional<std::int64_t>(static_cast<std::int64_t>(it->get<std::uint64_t>()));
  return Error(fmt::format("{}: поле {} должно быть целым числом", record, key));
}

Error missing(std::string_view record, const char* key) {
  return Error(fmt::format("{}: нет обязательного поля {}", record, key));
}

}  // namespace

std::string serialize_oauth_token(const OAuthToken& token) {
  Json out = Json::object();
  // The ordered JSON type keeps insertion order, so the order of these assignments is the order of
  // the keys in the output.
  out["accessToken"] = token.access_token;
  out["refreshToken"] = token.refresh_token ? Json(*token.refresh_token) : Json(nullptr);
  out["expiresAt"] = token.expires_at;
  out["tokenType"] = token.token_type;
  out["scope"] = token.scope ? Json(*token.scope) : Json(nullptr);
  // An indent of -1 puts everything on one line. Invalid UTF-8 in a field becomes U+FFFD, where
  // the library's default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<OAuthToken> parse_oauth_token(std::string_view json) {
  constexpr std::string_view kRecord = "struct OAuthToken";
  Json object = WP_TRY(parse_strict(json, kRecord));
  OAuthToken token;
  auto access = WP_TRY(optional_text(object, "accessToken", kRecord));
  // Only an absent or null value counts as missing; an empty string is accepted.
  if (!access) return missing(kRecord, "accessToken");
  token.access_token = std::move(*access);
  token.refresh_token = WP_TRY(optional_text(object, "refreshToken", kRecord));
  auto expires = WP_TRY(optional_integer(object, "expiresAt", kRecord));
  // The struct's default of 0 never stands in for a missing expiry; such a grant is refused.
  if (!expires) return missing(kRecord, "expiresAt");
  token.expires_at = *expires;
  auto type = WP_TRY(optional_text(object, "tokenType", kRecord));
  if (!type) return missing(kRecord, "tokenType");
  token.token_type = std::move(*type);
  token.scope = WP_TRY(optional_text(object, "scope", kRecord));
  return token;
}

Result<TokenResponse> parse_token_response(std::string_view json) {
  constexpr std::string_view kRecord = "struct TokenResponse";
  Json object = WP_TRY(parse_strict(json, kRecord));
  TokenResponse reply;
  auto access = WP_TRY(optional_text(object, "access_token", kRecord));
  // The one required field. The others stay empty when absent, so the caller can tell that and
  // choose its own defaults.
  if (!access) return missing(kRecord, "access_token");
  reply.access_token = std::move(*access);
  reply.token_type = WP_TRY(optional_text(object, "token_type", kRecord));
  reply.refresh_token = WP_TRY(optional_text(object, "refresh_token", kRecord));
  reply.expires_in = WP_TRY(optional_integer(object, "expires_in", kRecord));
  reply.scope = WP_TRY(optional_text(object, "scope", kRecord));
  return reply;
}

}  // namespace wrenpost::oauth
