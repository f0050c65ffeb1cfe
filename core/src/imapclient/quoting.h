#pragma once
// Arguments on the IMAP command line, and keeping secrets out of error texts.
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace wrenpost::imapclient {

// `text` as an IMAP quoted string: a backslash before every backslash and double quote, the whole
// in double quotes. CR, LF and NUL cannot be sent that way: error "validate: ..." (which never
// repeats the text, as it may be a password).
Result<std::string> quote_string(std::string_view text);

// `text` with every occurrence of each secret (non-empty ones) replaced by "***".
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace wrenpost::imapclient
