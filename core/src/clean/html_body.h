#pragma once
// The HTML path of body cleaning: quote cut, tracking pixels, blocked remote images, the letter's
// own style sheet (neutralised) and the sanitiser.
#include <string>
#include <string_view>

#include "clean/cleaned_body.h"

namespace wrenpost::clean {

CleanedBody clean_html_body(std::string_view html);

// Plain text shown as HTML: every character that means something in markup is escaped and line
// breaks become <br/>.
std::string plain_text_to_html(std::string_view text);

// The HTML path for a plain-text body: the same result as clean_html_body(plain_text_to_html(text)),
// without running the HTML parser and the pattern passes over markup that cannot be there.
CleanedBody clean_plain_text_as_html(std::string_view text);

// One blocked image from the parts of a remote <img> match: `pre` attributes, `src` address and
// `post` attributes.
std::string block_remote_image(std::string_view pre, std::string_view src, std::string_view post);

// The letter's style elements, as the check of an accepted HTML result needs them removed.
std::string remove_style_blocks(std::string_view html);

}  // namespace wrenpost::clean
