#pragma once
// Reads one command's arguments from its JSON object by their camelCase keys, one kind per key.
// The first argument that breaks its kind's rule throws InvalidArgument; the dispatcher answers it
// with the shell's invalid-argument text and the command does not run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/json.h"
#include "api/records.h"

namespace wrenpost::shell {

using JsonValue = api::json::Document;

struct InvalidArgument {
  std::string text;
};

class ArgReader {
 public:
  // `args` is the invocation's argument object (anything else reads as an object without keys).
  ArgReader(std::string_view command, const JsonValue& args);

  std::int64_t integer(std::string_view key) const;         // signed 64-bit, required
  std::uint32_t count(std::string_view key) const;          // 0..4294967295, required
  bool flag(std::string_view key) const;                    // true or false, required
  std::string text(std::string_view key) const;             // a string, required
  std::optional<std::int64_t> optional_integer(std::string_view key) const;  // absent or null: none
  std::optional<std::string> optional_text(std::string_view key) const;      // absent or null: none
  JsonValue value(std::string_view key) const;              // any value, null included; required

  // Records read while the arguments are taken: their faults are invalid-argument errors too.
  api::ServerConfig server_config(std::string_view key) const;
  api::AccountConfig account_config(std::string_view key) const;
  api::Settings settings(std::string_view key) const;

 private:
  const JsonValue& required(std::string_view key) const;
  const JsonValue* find(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, std::string_view detail) const;

  std::string_view command_;
  const JsonValue& args_;
};

}  // namespace wrenpost::shell
