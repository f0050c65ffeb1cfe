#pragma once
// HTML5 parsing (gumbo) for the sanitiser and the text renderer. The tree lives in an arena that is
// released in one go: gumbo's own teardown recurses per nesting level, which hostile mail with tens
// of thousands of nested tags would turn into a stack overflow. Walkers of the tree must be iterative.
#include <memory>
#include <string>
#include <string_view>

#include <gumbo.h>

namespace wrenpost::clean {

class HtmlTree {
 public:
  // Parses `html` as a fragment in a <body> context. The tree points into `html`: keep it alive.
  explicit HtmlTree(std::string_view html);
  ~HtmlTree();
  HtmlTree(const HtmlTree&) = delete;
  HtmlTree& operator=(const HtmlTree&) = delete;

  // The synthetic <html> element whose children are the fragment's nodes; null when the document
  // needed more memory than its size justifies or one letter may take, or is too large to try (the
  // caller falls back on a plain-text reading).
  const GumboNode* root() const;

 private:
  struct Arena;
  std::unique_ptr<Arena> arena_;
  std::string limited_;  // the input with over-deep start tags left out, when that was needed
  GumboOutput* output_ = nullptr;
};

// True when this HTML is never parsed into a tree: it is read as text instead. Pasted pictures
// (`data:` addresses) do not count: they are one attribute each in the tree, however large.
bool too_large_for_tree(std::string_view html);

// Lower-case tag name of an element (also for tags gumbo does not know).
std::string tag_name(const GumboElement& element);

// Plain text of an HTML document: markup removed, head/script/style/template content dropped,
// <br> and block ends as line breaks, character references decoded.
std::string render_text(std::string_view html);

}  // namespace wrenpost::clean
