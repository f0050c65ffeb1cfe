#include "clean/markup_limits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "util/unicode.h"

namespace wrenpost::clean {
namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_void(std::string_view name) {
  return one_of(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta", "param",
                       "source", "track", "wbr", "basefont", "bgsound", "frame"});
}

// Elements the fragment parser never opens a second time (their start tags merge into the root).
bool is_root_tag(std::string_view name) { return one_of(name, {"html", "head", "body"}); }

// Start tags that close an open <p> (HTML's "close a p element" list).
bool closes_paragraph(std::string_view name) {
  return one_of(name, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div",
                       "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu",
                       "nav", "ol", "p", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre",
                       "listing", "form", "table", "hr", "xmp", "plaintext", "li", "dd", "dt"});
}

// Elements whose content is text up to their own end tag.
bool is_raw_text(std::string_view name) {
  return one_of(name, {"script", "style", "textarea", "title", "xmp", "noembed", "noframes", "iframe", "plaintext"});
}

class OpenElements {
 public:
  int depth() const { return static_cast<int>(stack_.size()); }

  // The implied end tags a start tag `name` causes.
  void start(const std::string& name) {
    if (closes_paragraph(name)) close_within("p", {"table", "td", "th", "caption", "button", "html"});
    if (name == "li") close_within("li", {"ul", "ol", "table", "td", "th"});
    if (name == "dt" || name == "dd") {
      close_within("dt", {"dl", "table", "td", "th"});
      close_within("dd", {"dl", "table", "td", "th"});
    }
    if (name == "td" || name == "th") {
      close_within("td", {"tr", "table"});
      close_within("th", {"tr", "table"});
    }
    if (name == "tr") close_within("tr", {"table", "tbody", "thead", "tfoot"});
    if (name == "tbody" || name == "thead" || name == "tfoot")
      for (std::string_view section : {"tbody", "thead", "tfoot"}) close_within(section, {"table"});
    if (name == "option" || name == "optgroup") close_within("option", {"select"});
    if (name == "optgroup") close_within("optgroup", {"select"});
  }

  void push(std::string name) { stack_.push_back(std::move(name)); }

  // An end tag closes the nearest open element of its name and everything opened inside it.
  void end(std::string_view name) {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i] == name) {
        stack_.resize(i);
        return;
      }
    }
  }

 private:
  // Closes the nearest open `name`, with everything opened inside it, unless a `boundary` element
  // is nearer.
  void close_within(std::string_view name, std::initializer_list<std::string_view> boundary) {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i] == name) {
        stack_.resize(i);
        return;
      }
      if (one_of(stack_[i], boundary)) return;
    }
  }

  std::vector<std::string> stack_;
};

std::size_t name_end(std::string_view html, std::size_t start) {
  std::size_t end = start;
  while (end < html.size()) {
    auto c = static_cast<unsigned char>(html[end]);
    if (std::isspace(c) || c == '/' || c == '>') break;
    ++end;
  }
  return end;
}

// The end of a tag starting at `open` ('<'): one past its '>' (quoted attribute values may hold
// '>'), and where its attribute number kMaxAttributes + 1 starts, if it has that many.
struct TagExtent {
  std::size_t end;
  std::size_t cut = std::string_view::npos;
};

TagExtent tag_extent(std::string_view html, std::size_t after_name) {
  TagExtent extent{html.size()};
  int attributes = 0;
  bool in_name = false;
  std::size_t i = after_name;
  while (i < html.size()) {
    char c = html[i];
    if (c == '>') {
      extent.end = i + 1;
      return extent;
    }
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/') {
      in_name = false;
      ++i;
      continue;
    }
    if (c == '=') {
      in_name = false;
      ++i;
      while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        std::size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return extent;
        i = close + 1;
      } else {
        while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '>') ++i;
      }
      continue;
    }
    if (!in_name) {
      in_name = true;
      if (++attributes == kMaxAttributes + 1) extent.cut = i;
    }
    ++i;
  }
  return extent;
}

}  // namespace

std::string limit_markup(std::string_view html) {
  OpenElements open;
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  auto copy_to = [&](std::size_t pos) {
    out.append(html.substr(copied, pos - copied));
    copied = pos;
  };
  std::size_t i = 0;
  while (i + 1 < html.size()) {
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
    i = lt + 1;
    char next = html[lt + 1];
    if (next == '!') {
      if (html.compare(lt, 4, "<!--") == 0) {
        std::size_t close = html.find("-->", lt + 4);
        i = close == std::string_view::npos ? html.size() : close + 3;
      }
      continue;
    }
    const bool is_end = next == '/';
    const std::size_t name_start = lt + (is_end ? 2 : 1);
    if (name_start >= html.size() || !std::isalpha(static_cast<unsigned char>(html[name_start]))) continue;
    const std::size_t after_name = name_end(html, name_start);
    const std::string name = util::ascii_lower(html.substr(name_start, after_name - name_start));
    const TagExtent extent = tag_extent(html, after_name);
    i = extent.end;
    if (is_end) {
      open.end(name);
      continue;
    }
    bool too_deep = false;
    // "<div/>" still opens a div in HTML.
    if (!is_raw_text(name) && !is_void(name) && !is_root_tag(name)) {
      open.start(name);
      too_deep = open.depth() >= kMaxOpenElements;
      if (!too_deep) open.push(name);
    }
    if (too_deep) {
      // The start tag goes, its content stays.
      copy_to(lt);
      copied = extent.end;
      changed = true;
    } else if (extent.cut != std::string_view::npos) {
      copy_to(extent.cut);
      out += '>';
      copied = extent.end;
      changed = true;
    }
    if (is_raw_text(name)) {
      // Its content is text: skip to its end tag.
      std::size_t close = i;
      while ((close = html.find("</", close)) != std::string_view::npos) {
        if (util::ascii_lower(html.substr(close + 2, name.size())) == name) break;
        close += 2;
      }
      i = close == std::string_view::npos ? html.size() : close;
    }
  }
  if (!changed) return {};
  out.append(html.substr(std::min(copied, html.size())));
  return out;
}

}  // namespace wrenpost::clean
