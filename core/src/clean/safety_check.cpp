/*
 * Parses the HTML again and walks the tree from its root, testing element names against one
 * allow-list and attributes against another, then the values of sources, links and styles. The
 * walk stops at the first failure and hands back a short text naming it; an empty optional means
 * nothing was found. A separate scanner decides from the opening characters of a quote whether it
 * counts as markup, without building a tree.
 */
#include "clean/safety_check.h"

#include <unordered_set>
#include <vector>

#include "clean/html_tree.h"
#include "clean/sanitize.h"
#include "util/unicode.h"

namespace wrenpost::clean {
namespace {

// `prefix` must be lower case, as only `text` is folded; a `text` shorter than the prefix compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return util::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

std::optional<std::string> check_attribute(const std::string& tag, std::string_view name, std::string_view value) {
  static const std::unordered_set<std::string_view> kAllowed = {
      "class", "style", "title", "lang", "dir", "align", "valign", "width", "height", "bgcolor",
      "color", "face", "size", "border", "cellpadding", "cellspacing", "colspan", "rowspan", "span"};
  bool ok = kAllowed.count(name) > 0 || (tag == "a" && (name == "href" || name == "name" || name == "target" ||
                                                        name == "rel")) ||
            (tag == "img" && (name == "src" || name == "alt" || name == "data-remote-src" || name == "data-blocked" ||
                              name == "data-cid"));
  if (!ok) return "attribute " + std::string(name) + " on " + tag;
  std::string trimmed(util::trim(value));
  // Relative, empty and http(s) sources all end up here, since only the two embedded forms pass.
  if (name == "src" && !starts_with(trimmed, "cid:") && !starts_with(trimmed, "data:image/"))
    return "image source " + trimmed;
  if (name == "href") {
    std::string lower = util::ascii_lower(trimmed);
    std::string compact;
    for (char c : lower)
      if (static_cast<unsigned char>(c) > 0x20) compact += c;
    for (std::string_view bad : {"javascript:", "vbscript:", "data:", "file:"})
      if (compact.rfind(bad, 0) == 0) return "link " + trimmed;
  }
  if (name == "style" && css_is_unsafe(value)) return "style " + std::string(value);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unsafe_reason(std::string_view html) {
  static const std::unordered_set<std::string_view> kElements = {
      "a",    "abbr",  "b",      "blockquote", "br",   "caption", "cite",   "code",   "col",  "colgroup",
      "dd",   "del",   "details", "div",       "dl",   "dt",      "em",     "figcaption", "figure", "h1",
      "h2",   "h3",    "h4",     "h5",         "h6",   "hr",      "i",      "img",    "ins",  "kbd",
      "li",   "mark",  "ol",     "p",          "pre",  "q",       "s",      "samp",   "small", "span",
      "strong", "sub", "summary", "sup",       "table", "tbody",  "td",     "tfoot",  "th",   "thead",
      "tr",   "u",     "ul",     "var",        "font", "center",  "strike", "style"};
  HtmlTree tree(html);
  // A refused parse counts as a failure, so unexamined input never yields the empty result.
  if (!tree.root()) return std::string("too costly to parse");
  // Only element and template nodes may go on this stack, because the loop reads `v.element`
  // without looking at the type. The root's own tag is not tested, just what lies below it.
  std::vector<const GumboNode*> stack{tree.root()};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const GumboVector& children = node->v.element.children;
    // All siblings are tested before any of their children, so the reason given need not be the
    // first in document order: `<p><iframe></iframe></p><form></form>` reports the form.
    for (unsigned i = 0; i < children.length; ++i) {
      auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_COMMENT) return std::string("comment");
      if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE) continue;
      const GumboElement& e = child->v.element;
      std::string tag = tag_name(e);
      // The name alone is not enough: an SVG `a` shares its name with the HTML one.
      if (e.tag_namespace != GUMBO_NAMESPACE_HTML || !kElements.count(tag)) return "element " + tag;
      if (tag == "style") {
        for (unsigned k = 0; k < e.children.length; ++k) {
          auto* text = static_cast<const GumboNode*>(e.children.data[k]);
          if (text->type == GUMBO_NODE_TEXT && css_is_unsafe(text->v.text.text))
            return "style sheet " + std::string(text->v.text.text);
        }
      }
      for (unsigned k = 0; k < e.attributes.length; ++k) {
        auto* a = static_cast<const GumboAttribute*>(e.attributes.data[k]);
        if (auto bad = check_attribute(tag, a->name, a->value)) return bad;
      }
      stack.push_back(child);
    }
  }
  return std::nullopt;
}

bool quote_reads_as_html(std::string_view quote) {
  std::size_t pos = 0;
  while (pos < quote.size()) {
    // `next_char` moves `pos` past what it read, so after "<" it stands on the tag's first letter.
    // For " <b>" that is index 2, and the ">" is found at 3; "< b>" fails on the blank.
    const char32_t c = util::next_char(quote, pos);
    if (util::is_white_space(c) || c == 0xFEFF) continue;  // the page's \s also holds U+FEFF
    if (c != '<' || pos >= quote.size()) return false;
    const char first = quote[pos];
    return ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) &&
           quote.find('>', pos) != std::string_view::npos;
  }
  // Reached when the quote is empty or holds nothing but white space.
  return false;
}

}  // namespace wrenpost::clean
