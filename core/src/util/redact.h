#pragma once
// Keeping secrets out of texts that are shown, stored or logged: a server or provider may echo
// what it was sent (a password, a SASL string, a token) in the reply that becomes an error, and
// not always as it was sent.
#include <string>
#include <vector>

#include "util/error.h"

namespace wrenpost::util {

// `text` with every spelling of each non-empty secret replaced by "***": the raw value, the value
// with any of its bytes percent-escaped (hex digits of either case, "+" for a space), its Base64
// with and without padding, and the Base64 characters that stand for it alone inside a longer
// Base64 text, at each of the three positions a byte can take in a group of three (as in an AUTH
// PLAIN line). Base64 spellings shorter than four characters are left alone: they would match
// ordinary text.
std::string redact(std::string text, const std::vector<std::string>& secrets);

// The same error, kind kept, with every text of its chain redacted.
Error redact(const Error& error, const std::vector<std::string>& secrets);

}  // namespace wrenpost::util
