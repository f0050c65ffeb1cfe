#pragma once
// An independent check of sanitised letter HTML, for tests and fuzzing: re-parses the output and
// reports the first thing that could run script or load a resource before consent.
#include <optional>
#include <string>
#include <string_view>

namespace wrenpost::clean {

// Nothing when the HTML is safe to show; otherwise what is wrong with it.
std::optional<std::string> unsafe_reason(std::string_view html);

}  // namespace wrenpost::clean
