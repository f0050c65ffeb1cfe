#pragma once
// Which addresses the interface may hand to the desktop's opener, and in what form.
#include <string>
#include <string_view>

#include "util/error.h"

namespace wrenpost::shell {

inline constexpr std::string_view kOnlyWebAndMailText = "разрешены только http(s) и mailto";

// The address as the opener gets it: only an exact lower-case "http://", "https://" or "mailto:"
// at the very start is admitted (anything else: kOnlyWebAndMailText). A "mailto:" address loses
// its "attach" and "attachment" parameters: some mail programs attach the local files named there.
Result<std::string> address_to_open(std::string_view url);

}  // namespace wrenpost::shell
