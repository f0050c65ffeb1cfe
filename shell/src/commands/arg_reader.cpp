/*
 * Looks up one key at a time in a command's JSON arguments and converts its value to the C++ type
 * the command needs. The required reads go through required, which relies on find; a missing key
 * or a value that cannot be converted ends in fail, so nothing is returned for a bad argument. The
 * reader holds only a view of the command name and a reference to the JSON, so both must outlive
 * it.
 */
#include "commands/arg_reader.h"

#include <limits>

#include <fmt/format.h>

#include "records/account_records.h"

namespace wrenpost::shell {

namespace {

using api::json::ObjectReader;
using api::json::ReadError;

const JsonValue kNull;

}  // namespace

ArgReader::ArgReader(std::string_view command, const JsonValue& args) : command_(command), args_(args) {}

void ArgReader::fail(std::string_view key, std::string_view detail) const {
  throw InvalidArgument{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail)};
}

// Gives a null pointer both for arguments that are not an object and for an absent key; a key
// whose value is JSON null still gives a non-null pointer.
const JsonValue* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

const JsonValue& ArgReader::required(std::string_view key) const {
  const JsonValue* value = find(key);
  if (!value) fail(key, fmt::format("command {} missing required key {}", command_, key));
  return *value;
}

std::int64_t ArgReader::integer(std::string_view key) const {
  try {
    // required sits inside the try, but its InvalidArgument is not a ReadError and passes through
    // unchanged; only the conversion's error is rewritten to name the key and command.
    return ObjectReader::as_i64(required(key), "value");
  } catch (const ReadError& e) {
    fail(key, e.text);
  }
}

std::uint32_t ArgReader::count(std::string_view key) const {
  try {
    // The upper bound passed to as_u64 makes the narrowing cast lossless: 4294967295 is accepted
    // and 4294967296 is refused.
    return static_cast<std::uint32_t>(
        ObjectReader::as_u64(required(key), "value", std::numeric_limits<std::uint32_t>::max()));
  } catch (const ReadError& e) {
    fail(key, e.text);
  }
}

bool ArgReader::flag(std::string_view key) const {
  const JsonValue& value = required(key);
  if (!value.is_boolean())
    fail(key, fmt::format("invalid type: {}, expected a boolean", api::json::type_phrase(value)));
  return value.get<bool>();
}

std::string ArgReader::text(std::string_view key) const {
  try {
    return ObjectReader::as_string(required(key), "value");
  } catch (const ReadError& e) {
    fail(key, e.text);
  }
}

std::optional<std::int64_t> ArgReader::optional_integer(std::string_view key) const {
  const JsonValue* value = find(key);
  // Only absence and null mean none; a present value of the wrong type still fails in integer.
  if (!value || value->is_null()) return std::nullopt;
  return integer(key);
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) const {
  const JsonValue* value = find(key);
  if (!value || value->is_null()) return std::nullopt;
  return text(key);
}

JsonValue ArgReader::value(std::string_view key) const { return required(key); }

api::ServerConfig ArgReader::server_config(std::string_view key) const {
  auto config = records::read_server_config(required(key));
  if (!config) fail(key, config.error().display());
  return std::move(config).value();
}

api::AccountConfig ArgReader::account_config(std::string_view key) const {
  auto config = records::read_account_config(required(key));
  if (!config) fail(key, config.error().display());
  return std::move(config).value();
}

api::Settings ArgReader::settings(std::string_view key) const {
  const JsonValue& value = required(key);
  if (!value.is_object())
    fail(key, fmt::format("invalid type: {}, expected struct Settings", api::json::type_phrase(value)));
  // parse_settings takes text, so the object is serialised again; the check above runs first so
  // that a non-object is reported by its type.
  auto settings = api::parse_settings(value.dump());
  if (!settings) fail(key, settings.error().full_text());
  return std::move(settings).value();
}

}  // namespace wrenpost::shell
