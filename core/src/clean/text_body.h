#pragma once
// Splitting a message body into what the sender wrote now and what is set aside: the quoted
// history and the signature (plain text), or the HTML path's result.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clean/cleaned_body.h"

namespace wrenpost::clean {

// The bodies of a parsed message as the cleaner takes them. Reading a body can cost a part decode
// or an HTML rendering, so the plain-text body is read only when the HTML result does not stand on
// its own.
struct BodySources {
  std::optional<std::string> html;
  // `html` holds a text/plain part's own text: its quote and signature are found on its lines, and
  // the rest is shown as escaped text with line breaks.
  bool html_is_plain_text = false;
  bool has_text = false;
  std::function<std::string()> text;  // called at most once, and only when `has_text`
};

// The single entry point for a parsed message.
CleanedBody split_hidden_parts(const BodySources& bodies);

// The same for bodies already at hand: an HTML body and a plain-text body.
CleanedBody split_hidden_parts(const std::optional<std::string>& html, const std::optional<std::string>& text);

// The plain-text path.
CleanedBody split_text_body(std::string_view text);

}  // namespace wrenpost::clean
