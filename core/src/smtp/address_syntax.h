#pragma once
// Strict syntax check of a bare mail address (local@domain) before it goes into a header or the
// envelope. GMime's own parser is forgiving by design, so this check is ours.
#include <optional>
#include <string>
#include <string_view>

namespace wrenpost::smtp {

// nullopt when the address is acceptable; otherwise the reason (Russian, for the user).
std::optional<std::string> address_syntax_error(std::string_view email);

// True when the text holds CR, LF or NUL, which may never reach a header raw.
bool has_line_break_or_nul(std::string_view text);
// Shows such characters as \r, \n, \0 so an error text stays on one line.
std::string visible_controls(std::string_view text);

}  // namespace wrenpost::smtp
