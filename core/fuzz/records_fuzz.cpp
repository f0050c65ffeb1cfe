// Every stored-record reader on arbitrary bytes: no crash, bounded work, and whatever reads must
// write back to a text that reads as the same value. Any bytes written as a string must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/records.h"
#include "settings/settings.h"

using namespace wrenpost::model;
using wrenpost::settings::parse_settings;

template <typename T, typename Parse>
static void round_trip(const wrenpost::Result<T>& first, Parse parse, std::string text) {
  if (!first.ok()) return;
  auto again = parse(text);
  if (!again.ok() || !(*again == *first)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto addresses = parse_address_list(text);
  if (addresses.ok()) round_trip(addresses, parse_address_list, serialize_address_list(*addresses));
  auto ids = parse_string_list(text);
  if (ids.ok()) round_trip(ids, parse_string_list, serialize_string_list(*ids));
  auto hidden = parse_hidden_parts(text);
  if (hidden.ok()) round_trip(hidden, parse_hidden_parts, hidden->serialize());
  auto token = parse_oauth_token(text);
  if (token.ok()) round_trip(token, parse_oauth_token, token->serialize());
  auto secrets = parse_secrets_map(text);
  if (secrets.ok()) round_trip(secrets, parse_secrets_map, serialize_secrets_map(*secrets));
  (void)parse_token_response(text);
  auto settings = parse_settings(text);
  if (settings.ok()) round_trip(settings, parse_settings, settings->serialize());

  auto written = parse_string_list(serialize_string_list({std::string(text)}));
  if (!written.ok() || written->size() != 1) std::abort();
  return 0;
}
