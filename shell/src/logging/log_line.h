#pragma once
// The one-line layout both log outputs use: time stamp, level, target, message, then the fields
// as name=value, with ANSI colours unless they are switched off. Control characters in the
// message and the field values are escaped, so text from a server can neither forge a log line
// nor send terminal sequences.
#include <chrono>
#include <string>
#include <string_view>

#include "util/log.h"

namespace wrenpost::shell {

// CR, LF, tab, ESC, DEL and the other C0 controls become \r, \n, \t, \e, \x7f and \xNN; the
// backslash itself becomes \\ so an escaped text cannot be mistaken for a real one.
std::string escape_log_text(std::string_view text);

// The record with its line end, as written to standard output and to the file.
std::string format_log_line(const log::Record& record, std::chrono::system_clock::time_point when, bool colour);

}  // namespace wrenpost::shell
