#pragma once
// The allow-list HTML sanitiser for letter HTML. After it, nothing in the fragment can run script,
// and no image or style can load anything outside `cid:` and `data:image/` until the user agrees:
// remote image sources become the blocked-image placeholder.
#include <string>
#include <string_view>

namespace wrenpost::clean {

// The 1x1 transparent GIF every blocked image shows.
inline constexpr std::string_view kBlankGif =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// Parses `html` as a fragment, keeps only the allowed elements and attributes and serialises it.
std::string sanitize_html(std::string_view html);

// The same, also appending to `tag_free` the result as util::html_to_text reads it once the markup
// is gone: the escaped text, with a line break for each bare <br> and <hr> and each end of a block
// element, and a space for each end of a table cell.
// util::html_to_text(tag_free) then equals util::html_to_text(result) without a pass over the tags.
std::string sanitize_html(std::string_view html, std::string& tag_free);

// Text shown as HTML: escaped as the sanitiser escapes text nodes, each line break written as <br>.
std::string text_as_html(std::string_view text);

// For a "style" attribute that mentions url(, every url(...) becomes "none"; other values unchanged.
std::string style_url_filter(std::string_view element, std::string_view attribute, std::string_view value);

// True when CSS text could still fetch or smuggle something after the url() rewrite: escapes,
// image-set(), @import, expression(), or a url( the rewrite could not close.
bool css_is_unsafe(std::string_view css);

// CSS text with its backslash escapes written out as the characters they stand for ("\5FAE" as
// the CJK letter, "\75" as "u"), so the url()/@import rules judge what the browser would read. A
// NUL, a surrogate or a code point past U+10FFFF reads as U+FFFD, as CSS says; an escaped newline
// is dropped. An escaped backslash stays a backslash (and such text stays unsafe).
std::string decode_css_escapes(std::string_view css);

// "&", quote, "<" and ">" written as references (in this order).
std::string escape_attribute(std::string_view value);

}  // namespace wrenpost::clean
