#pragma once
// A command through the harness with JSON arguments, its answer read back as JSON.
#include <gtest/gtest.h>

#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "support/shell_harness.h"

namespace wrenpost::testing {

// Calls a command that must succeed and parses its answer (as `Json`: ordered_json where a test
// compares the order of members); after a failure, an empty value and a failed test.
template <typename Json = nlohmann::json>
Json call_ok(ShellHarness& h, std::string_view name, const std::type_identity_t<Json>& args = Json::object()) {
  auto r = h.call(name, args.dump());
  EXPECT_TRUE(r.ok) << name << ": " << r.text;
  return r.ok ? Json::parse(r.text) : Json();
}

}  // namespace wrenpost::testing
