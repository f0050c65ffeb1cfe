#pragma once
// Arguments on the IMAP command line.
#include <string>
#include <string_view>

#include "util/error.h"

namespace wrenpost::imapclient {

// `text` as an IMAP quoted string: a backslash before every backslash and double quote, the whole
// in double quotes. CR, LF and NUL cannot be sent that way: error "validate: ..." (which never
// repeats the text, as it may be a password).
Result<std::string> quote_string(std::string_view text);

}  // namespace wrenpost::imapclient
