#pragma once
// Whether a text still gives a secret away, found by decoding rather than by the spellings the
// redaction knows: the text raw, percent-decoded (either case, "+" as a space), and every run of
// Base64 characters decoded from each of its first four characters.
#include <string_view>

namespace wrenpost::testing {

bool reveals(std::string_view text, std::string_view secret);

}  // namespace wrenpost::testing
