#include "clean/sanitize.h"

#include <cctype>
#include <optional>
#include <unordered_set>
#include <vector>

#include "clean/html_tree.h"
#include "util/mail_text.h"
#include "util/regex.h"
#include "util/unicode.h"

namespace wrenpost::clean {
namespace {

const util::Regex& css_url() {
  static const util::Regex re(R"((?is)url\s*\([^)]*\))");
  return re;
}

// The allow-lists; built per call as hash sets is cheap next to the parse, but they never change,
// so one read-only copy serves every thread.
struct Policy {
  std::unordered_set<std::string_view> kept = {
      "a",    "abbr",  "b",      "blockquote", "br",   "caption", "cite",   "code",   "col",  "colgroup",
      "dd",   "del",   "details", "div",       "dl",   "dt",      "em",     "figcaption", "figure", "h1",
      "h2",   "h3",    "h4",     "h5",         "h6",   "hr",      "i",      "img",    "ins",  "kbd",
      "li",   "mark",  "ol",     "p",          "pre",  "q",       "s",      "samp",   "small", "span",
      "strong", "sub", "summary", "sup",       "table", "tbody",  "td",     "tfoot",  "th",   "thead",
      "tr",   "u",     "ul",     "var",        "font", "center",  "strike"};
  std::unordered_set<std::string_view> removed = {
      "script", "style", "iframe", "object", "embed",    "form", "input", "button", "textarea", "select",
      "video", "audio", "svg",   "math",     "meta", "link",  "base",   "title"};
  std::unordered_set<std::string_view> generic_attributes = {
      "class", "style", "title", "lang", "dir", "align", "valign", "width", "height", "bgcolor",
      "color", "face", "size", "border", "cellpadding", "cellspacing", "colspan", "rowspan", "span"};
  std::unordered_set<std::string_view> void_elements = {"br", "col", "hr", "img"};
};

const Policy& policy() {
  static const Policy p;
  return p;
}

// What a browser would take as the URL's scheme: control characters and spaces around the value and
// tabs/line breaks inside it are ignored, as the URL parser does. Empty for a relative URL; "!" when
// the text before the first colon is no valid scheme (treated as unsafe).
// An address as a browser reads it: tabs and line breaks dropped, control characters and blanks
// cut from both ends.
std::string url_as_read(std::string_view value) {
  std::string cleaned;
  for (char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    cleaned += c;
  }
  std::size_t start = 0;
  while (start < cleaned.size() && static_cast<unsigned char>(cleaned[start]) <= 0x20) ++start;
  std::size_t end = cleaned.size();
  while (end > start && static_cast<unsigned char>(cleaned[end - 1]) <= 0x20) --end;
  return cleaned.substr(start, end - start);
}

std::string url_scheme(std::string_view value) {
  std::string cleaned = url_as_read(value);
  std::string_view v = cleaned;
  std::size_t end = v.find_first_of(":/?#");
  if (end == std::string_view::npos || v[end] != ':') return {};
  std::string_view scheme = v.substr(0, end);
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto scheme_char = [&](char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; };
  if (scheme.empty() || !alpha(scheme.front())) return "!";
  for (char c : scheme)
    if (!scheme_char(c)) return "!";
  return util::ascii_lower(scheme);
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
  text.remove_prefix(start);
  return text.size() >= prefix.size() && util::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

bool is_remote_image_url(std::string_view value) {
  std::string scheme = url_scheme(value);
  return scheme == "http" || scheme == "https";
}

// gumbo can hand back bytes that are not UTF-8 (a character reference far beyond U+10FFFF comes
// out as a stray byte): what the cleaner writes is UTF-8 all the same.
std::string_view as_utf8(std::string_view text, std::string& repaired) {
  if (util::is_valid_utf8(text)) return text;
  repaired = util::valid_utf8(text);
  return repaired;
}

// `newline` is what a line break is written as.
void escape_text(std::string& out, std::string_view raw, std::string_view newline = "\n") {
  std::string repaired;
  const std::string_view text = as_utf8(raw, repaired);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\0': break;
      case '\n': out += newline; break;
      default:
        if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
          out += "&nbsp;";
          ++i;
        } else {
          out += c;
        }
    }
  }
}

struct Attr {
  std::string name;
  std::string value;
};

std::vector<Attr> image_attributes(const GumboElement& element, std::vector<Attr> kept) {
  std::optional<std::string> src;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (std::string_view(a->name) == "src") src = a->value;
  }
  std::vector<Attr> out;
  bool blocked = false;
  std::optional<std::string> kept_src;
  std::string remote;
  if (src) {
    std::string scheme = url_scheme(*src);
    // Kept as the browser will read it, so what is written is what was judged.
    std::string as_read = url_as_read(*src);
    if (scheme == "cid" || (scheme == "data" && starts_with_ci(as_read, "data:image/"))) {
      kept_src = std::move(as_read);
    } else if (scheme == "http" || scheme == "https") {
      blocked = true;
      remote = std::string(util::trim(*src));
    } else if (scheme.empty() && starts_with_ci(*src, "//")) {
      // Protocol-relative: it would load over the frame's scheme; remember it as https.
      blocked = true;
      remote = "https:" + std::string(util::trim(*src));
    }
    // Anything else (javascript:, relative paths, other schemes) loses its source.
  }
  if (blocked) kept_src = std::string(kBlankGif);
  for (auto& a : kept) {
    if (a.name == "src") {
      if (kept_src) out.push_back({"src", *kept_src});
      continue;
    }
    if (blocked && (a.name == "data-remote-src" || a.name == "data-blocked")) continue;
    // A placeholder the letter wrote itself may only point at a web address.
    if (a.name == "data-remote-src" && !is_remote_image_url(a.value)) continue;
    out.push_back(std::move(a));
  }
  if (blocked) {
    out.push_back({"data-remote-src", remote});
    out.push_back({"data-blocked", "1"});
  }
  return out;
}

std::vector<Attr> filter_attributes(const std::string& tag, const GumboElement& element) {
  const Policy& p = policy();
  std::vector<Attr> kept;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    std::string_view name = a->name;
    bool allowed = p.generic_attributes.count(name) > 0;
    if (tag == "a") allowed = allowed || name == "href" || name == "name" || name == "target";
    if (tag == "img")
      allowed = allowed || name == "src" || name == "alt" || name == "data-remote-src" || name == "data-blocked" ||
                name == "data-cid";
    if (!allowed) continue;
    std::string value = style_url_filter(tag, name, name == "style" ? decode_css_escapes(a->value) : a->value);
    if (name == "style" && css_is_unsafe(value)) continue;
    if (tag == "a" && name == "href") {
      std::string scheme = url_scheme(value);
      bool ok = scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "cid";
      if (!ok) continue;
    }
    kept.push_back({std::string(name), std::move(value)});
  }
  if (tag == "img") return image_attributes(element, std::move(kept));
  if (tag == "a") kept.push_back({"rel", "noopener noreferrer"});
  return kept;
}

}  // namespace

std::string escape_attribute(std::string_view raw) {
  std::string repaired;
  const std::string_view value = as_utf8(raw, repaired);
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\0': break;
      default: out += c;
    }
  }
  return out;
}

std::string decode_css_escapes(std::string_view css) {
  if (css.find('\\') == std::string_view::npos) return std::string(css);
  std::string out;
  out.reserve(css.size());
  std::size_t i = 0;
  while (i < css.size()) {
    char c = css[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= css.size()) {
      out += "\xEF\xBF\xBD";
      break;
    }
    auto hex = [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; };
    if (hex(css[i])) {
      char32_t code = 0;
      std::size_t digits = 0;
      while (i < css.size() && digits < 6 && hex(css[i])) {
        const char h = css[i];
        code = code * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        ++i;
        ++digits;
      }
      // One white space character after the digits belongs to the escape.
      if (i + 1 < css.size() && css[i] == '\r' && css[i + 1] == '\n') i += 2;
      else if (i < css.size() && (css[i] == ' ' || css[i] == '\t' || css[i] == '\n' || css[i] == '\r' || css[i] == '\f')) ++i;
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
      util::append_utf8(out, code);
    } else if (css[i] == '\n' || css[i] == '\f') {
      ++i;
    } else if (css[i] == '\r') {
      i += (i + 1 < css.size() && css[i + 1] == '\n') ? 2 : 1;
    } else {
      // Any other character stands for itself (a whole UTF-8 sequence is copied by the loop).
      out += css[i];
      ++i;
    }
  }
  return out;
}

std::string style_url_filter(std::string_view /*element*/, std::string_view attribute, std::string_view value) {
  if (attribute != "style") return std::string(value);
  if (util::to_lower(value).find("url(") == std::string::npos) return std::string(value);
  return css_url().replace_all(value, "none");
}

bool css_is_unsafe(std::string_view css) {
  std::string lower = util::ascii_lower(css);
  for (std::string_view bad : {"\\", "image-set", "@import", "expression("})
    if (lower.find(bad) != std::string::npos) return true;
  static const util::Regex open_url(R"((?i)url\s*\()");
  return open_url.partial_match(lower);
}

std::string text_as_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  escape_text(out, text, "<br>");
  return out;
}

std::string sanitize_html(std::string_view html) {
  std::string tag_free;
  return sanitize_html(html, tag_free);
}

std::string sanitize_html(std::string_view html, std::string& tag_free) {
  HtmlTree tree(html);
  if (!tree.root()) {
    // Too costly to parse as HTML: show its text, escaped, instead.
    const std::string text = util::html_to_text(html);
    escape_text(tag_free, text);
    return text_as_html(text);
  }
  const Policy& p = policy();
  std::string out;
  out.reserve(html.size() + html.size() / 4);
  tag_free.reserve(tag_free.size() + html.size());
  struct Frame {
    const GumboNode* node;
    std::size_t next_child;
    std::string_view tag;  // written as an end tag when the frame is done (empty for unwrapped elements)
    char text_after;       // what the end tag reads as in the text: a line feed, a space, or 0
  };
  std::vector<Frame> stack;
  stack.push_back({tree.root(), 0, {}, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = top.node->v.element.children;
    if (top.next_child >= children.length) {
      if (!top.tag.empty()) {
        out += "</";
        out += top.tag;
        out += '>';
      }
      if (top.text_after) tag_free += top.text_after;
      stack.pop_back();
      continue;
    }
    auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
      const std::size_t before = out.size();
      escape_text(out, child->v.text.text);
      tag_free.append(out, before, std::string_view::npos);
      continue;
    }
    if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE) continue;  // comments, CDATA
    const GumboElement& element = child->v.element;
    // SVG and MathML content goes whole, whatever its tag names.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) continue;
    std::string tag = tag_name(element);
    if (p.removed.count(tag)) continue;
    auto kept = p.kept.find(tag);
    if (kept == p.kept.end()) {
      stack.push_back({child, 0, {}, 0});
      continue;
    }
    out += '<';
    out += tag;
    std::vector<Attr> attributes = filter_attributes(tag, element);
    for (const Attr& a : attributes) {
      out += ' ';
      out += a.name;
      out += "=\"";
      out += escape_attribute(a.value);
      out += '"';
    }
    out += '>';
    if ((tag == "br" || tag == "hr") && attributes.empty()) tag_free += '\n';
    if (p.void_elements.count(tag)) continue;
    stack.push_back({child, 0, *kept, util::html_end_tag_separator(tag)});
  }
  return out;
}

}  // namespace wrenpost::clean
