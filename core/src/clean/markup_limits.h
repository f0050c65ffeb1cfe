#pragma once
// Bounds on what hostile HTML can make the HTML5 parser do before it runs: the depth of the tree it
// would build and the attributes of one element (its time grows with the square of both).
#include <string>
#include <string_view>

namespace wrenpost::clean {

// Elements the tree may hold open at once; real letters nest a few dozen levels.
inline constexpr int kMaxOpenElements = 400;
// Attributes kept on one element; real mail writes a handful.
inline constexpr int kMaxAttributes = 256;

// `html` with start tags that would open more than kMaxOpenElements elements left out (their text
// stays) and attributes past kMaxAttributes cut from their tag. The depth follows the parser's own
// implied end tags (a <p> closes an open <p>, a <td> the open cell, ...), so paragraphs and cells
// left unclosed do not count as nested. Empty when nothing had to change.
std::string limit_markup(std::string_view html);

}  // namespace wrenpost::clean
