#pragma once
// The HTML path of body cleaning: quote cut, tracking pixels, blocked remote images, the letter's
// own style sheet (neutralised) and the sanitiser.
#include <string>
#include <string_view>

#include "clean/cleaned_body.h"

namespace wrenpost::clean {

CleanedBody clean_html_body(std::string_view html);

// One blocked image from the parts of a remote <img> match: `pre` attributes, `src` address and
// `post` attributes.
std::string block_remote_image(std::string_view pre, std::string_view src, std::string_view post);

// The letter's style elements, as the check of an accepted HTML result needs them removed.
std::string remove_style_blocks(std::string_view html);

}  // namespace wrenpost::clean
