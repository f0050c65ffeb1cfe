#pragma once
// Keeping secrets out of texts that are shown, stored or logged: a server or provider may echo
// what it was sent (a password, a SASL string, a token) in the reply that becomes an error.
#include <string>
#include <vector>

#include "util/error.h"

namespace wrenpost::util {

// `text` with every occurrence of each non-empty secret replaced by "***", in the order given.
std::string redact(std::string text, const std::vector<std::string>& secrets);

// The same error, kind kept, with every text of its chain redacted.
Error redact(const Error& error, const std::vector<std::string>& secrets);

}  // namespace wrenpost::util
