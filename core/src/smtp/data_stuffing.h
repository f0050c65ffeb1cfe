#pragma once
// The message as the DATA phase carries it: CRLF line ends, a "." doubled at the start of a line,
// and the closing ".".
#include <string>
#include <string_view>

namespace wrenpost::smtp {

// Bare LF and bare CR become CRLF (a lone CR or LF inside a line would let the server end the
// line elsewhere than we meant); a line starting with "." gets a second "."; the text ends with
// CRLF "." CRLF.
std::string stuff_for_data(std::string_view message);

}  // namespace wrenpost::smtp
