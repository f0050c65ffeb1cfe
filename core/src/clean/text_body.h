#pragma once
// Splitting a message body into what the sender wrote now and what is set aside: the quoted
// history and the signature (plain text), or the HTML path's result.
#include <optional>
#include <string>
#include <string_view>

#include "clean/cleaned_body.h"

namespace wrenpost::clean {

// The single entry point for a parsed message: its HTML body and its plain-text body.
CleanedBody split_hidden_parts(const std::optional<std::string>& html, const std::optional<std::string>& text);

// The plain-text path.
CleanedBody split_text_body(std::string_view text);

}  // namespace wrenpost::clean
