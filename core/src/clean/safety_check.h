#pragma once
// An independent check of sanitised letter HTML, for tests and fuzzing: re-parses the output and
// reports the first thing that could run script or load a resource before consent.
#include <optional>
#include <string>
#include <string_view>

namespace wrenpost::clean {

// Nothing when the HTML is safe to show; otherwise what is wrong with it.
std::optional<std::string> unsafe_reason(std::string_view html);

// Whether the window takes a hidden quote for HTML rather than text (a plain-text letter's quote is
// text): after any white space it opens with "<" and a letter, and a ">" follows.
bool quote_reads_as_html(std::string_view quote);

}  // namespace wrenpost::clean
