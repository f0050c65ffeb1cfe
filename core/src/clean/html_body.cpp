#include "clean/html_body.h"

#include <mutex>
#include <optional>

#include "clean/html_tree.h"
#include "clean/sanitize.h"
#include "util/mail_text.h"
#include "util/regex.h"
#include "util/unicode.h"

namespace wrenpost::clean {
namespace {

// Every kind of quote container in one pattern: the leftmost match of the alternation is the
// earliest container, found in a single pass over the letter.
const util::Regex& quote_containers() {
  static const util::Regex re(
      R"((?is)(?:)"
      R"(<(?:div|blockquote|span)[^>]*(?:class|id)\s*=\s*["'][^"']*(?:gmail_quote|gmail_extra|yahoo_quoted|moz-cite-prefix|OutlookMessageHeader|divRplyFwdMsg|protonmail_quote|zmail_extra)[^"']*["'][^>]*>)"
      R"(|<blockquote[^>]*>)"
      R"(|<hr[^>]*>\s*(?:<div[^>]*>)?\s*(?:<b|<\w+)[^>]*>\s*(?:From|От)\s*:)"
      R"(|<div[^>]*id\s*=\s*["'](?:mail-editor-reference-message-container|appendonsend)["'])"
      R"())");
  return re;
}
const util::Regex& tracking_pixel() {
  static const util::Regex re(R"((?is)<img[^>]*(?:width\s*=\s*["']?[01]\b|height\s*=\s*["']?[01]\b)[^>]*>)");
  return re;
}
const util::Regex& remote_image() {
  static const util::Regex re(
      R"((?is)<img\b(?P<pre>[^>]*?)\ssrc\s*=\s*["'](?P<src>https?://[^"']+)["'](?P<post>[^>]*)>)");
  return re;
}
const util::Regex& style_block() {
  static const util::Regex re(R"((?is)<style\b[^>]*>(.*?)</style\s*>)");
  return re;
}
const util::Regex& css_import() {
  static const util::Regex re(R"((?is)@import[^;]*;?)");
  return re;
}
const util::Regex& css_url() {
  static const util::Regex re(R"((?is)url\s*\([^)]*\))");
  return re;
}

std::string_view piece(std::string_view text, const re2::StringPiece& sp) {
  return std::string_view(sp.data(), sp.size());
}

// Position of the earliest quote container, or the length of the text.
std::size_t quote_cut(std::string_view html) {
  re2::StringPiece match;
  if (!quote_containers().re().Match(re2::StringPiece(html.data(), html.size()), 0, html.size(),
                                     re2::RE2::UNANCHORED, &match, 1))
    return html.size();
  return static_cast<std::size_t>(match.data() - html.data());
}

std::string block_remote_images(std::string_view html) {
  const re2::RE2& re = remote_image().re();
  std::string out;
  out.reserve(html.size());
  re2::StringPiece text(html.data(), html.size());
  std::size_t pos = 0;
  re2::StringPiece groups[4];
  while (pos <= html.size() && re.Match(text, pos, html.size(), re2::RE2::UNANCHORED, groups, 4)) {
    std::size_t start = static_cast<std::size_t>(groups[0].data() - html.data());
    out.append(html.substr(pos, start - pos));
    out += block_remote_image(piece(html, groups[1]), piece(html, groups[2]), piece(html, groups[3]));
    pos = start + groups[0].size();
  }
  out.append(html.substr(std::min(pos, html.size())));
  return out;
}

// The letter's style sheet with imports and url() values neutralised; "" when nothing safe is left.
std::string neutralised_style_sheet(std::string_view html) {
  const re2::RE2& re = style_block().re();
  re2::StringPiece text(html.data(), html.size());
  re2::StringPiece groups[2];
  std::string sheet;
  bool first = true;
  std::size_t pos = 0;
  while (pos <= html.size() && re.Match(text, pos, html.size(), re2::RE2::UNANCHORED, groups, 2)) {
    if (!first) sheet += '\n';
    first = false;
    sheet.append(piece(html, groups[1]));
    std::size_t end = static_cast<std::size_t>(groups[0].data() - html.data()) + groups[0].size();
    pos = end > pos ? end : pos + 1;
  }
  if (util::is_blank(sheet)) return {};
  sheet = decode_css_escapes(sheet);
  sheet = css_import().replace_all(sheet, "");
  sheet = css_url().replace_all(sheet, "none");
  std::string safe;
  safe.reserve(sheet.size());
  for (char c : sheet)
    if (c != '<') safe += c;
  // What the rewrite cannot make harmless (an escaped backslash, image-set, a leftover url( or
  // @import) drops the whole sheet: a letter without its styles is still readable.
  if (css_is_unsafe(safe)) return {};
  return safe;
}

// Code points the HTML parser does not pass through into a text node unchanged (it drops or
// replaces them while reading its input).
bool parser_alters(char32_t c) {
  return c == 0 || (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Longer texts take the general path: below this size the parser's memory budget (past which
// sanitize_html falls back on a text reading) cannot be reached by escaped text and <br>s.
constexpr std::size_t kDirectPlainLimit = 256 * 1024;

// sanitize_html(plain_text_to_html(text)) written directly: that document parses into nothing but
// text runs and <br> elements. Also fills `tag_free` as sanitize_html does. False when the text
// holds a character the parser would alter.
bool sanitize_plain_text(std::string_view text, std::string& html, std::string& tag_free) {
  if (text.size() > kDirectPlainLimit) return false;
  html.reserve(text.size() + text.size() / 8);
  tag_free.reserve(text.size() + text.size() / 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      std::string_view escaped;
      switch (byte) {
        case '\r': continue;
        case '\n':
          html += "<br>";
          tag_free += '\n';
          continue;
        case '&': escaped = "&amp;"; break;
        case '<': escaped = "&lt;"; break;
        case '>': escaped = "&gt;"; break;
        default:
          if (parser_alters(byte)) return false;
          html += static_cast<char>(byte);
          tag_free += static_cast<char>(byte);
          continue;
      }
      html += escaped;
      tag_free += escaped;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = util::next_char(text, pos);
    if ((c == 0xFFFD && pos - start != 3) || parser_alters(c)) return false;
    std::string_view written = c == 0xA0 ? std::string_view("&nbsp;") : text.substr(start, pos - start);
    html += written;
    tag_free += written;
  }
  return true;
}

// HTML too large for a tree is shown as its text, as a plain-text letter is (no HTML kept beside
// it: the letter would otherwise be held twice more on its way to the store). The text reading
// holds nothing but the text; a quote is sanitised through its own text reading and copies of it,
// so only one letter is read at a time however many parse lanes run.
CleanedBody clean_huge_html(std::string_view main_part, std::string_view quote_part) {
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  CleanedBody result;
  // Non-breaking spaces read as spaces in the text, as on the tree's path.
  result.text = util::html_to_text_plain_spaces(main_part);
  if (!util::is_blank(quote_part)) result.hidden.quote = sanitize_html(quote_part);
  result.hidden.noise_removed = quote_part.size();
  return result;
}

}  // namespace

std::string plain_text_to_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 32);
  out += "<html><body>";
  for (char c : text) {
    switch (c) {
      case '\r': break;
      case '\n': out += "<br/>"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  out += "</body></html>";
  return out;
}

CleanedBody clean_plain_text_as_html(std::string_view text) {
  std::string html;
  std::string tag_free;
  if (!sanitize_plain_text(text, html, tag_free)) return clean_html_body(plain_text_to_html(text));
  CleanedBody result;
  result.text = util::html_to_text(tag_free);
  result.html = std::move(html);
  return result;
}

std::string block_remote_image(std::string_view pre, std::string_view src, std::string_view post) {
  std::string_view tail = util::trim_end(post);
  if (!tail.empty() && tail.back() == '/') tail.remove_suffix(1);
  tail = util::trim_end(tail);
  std::string out = "<img";
  out.append(pre);
  out += " src=\"";
  out += kBlankGif;
  out += "\" ";
  out.append(tail);
  out += " data-remote-src=\"";
  out += escape_attribute(src);
  out += "\" data-blocked=\"1\">";
  return out;
}

std::string remove_style_blocks(std::string_view html) { return style_block().replace_all(html, ""); }

CleanedBody clean_html_body(std::string_view html) {
  std::size_t cut = quote_cut(html);
  std::string_view main_part = html.substr(0, cut);
  std::string_view quote_part = html.substr(cut);
  if (too_large_for_tree(main_part)) return clean_huge_html(main_part, quote_part);

  std::string main = tracking_pixel().replace_all(main_part, "");
  main = block_remote_images(main);

  std::string sheet = neutralised_style_sheet(main);
  std::string output;
  std::string tag_free;
  if (!util::is_blank(sheet)) {
    output = "<style>" + sheet + "</style>";
    tag_free = " ";  // what the text reading makes of a style element
  }
  output += sanitize_html(main, tag_free);

  CleanedBody result;
  if (!util::is_blank(quote_part)) result.hidden.quote = sanitize_html(quote_part);
  result.text = util::html_to_text(tag_free);
  result.hidden.noise_removed = html.size() > main.size() ? html.size() - main.size() : 0;
  result.html = std::move(output);
  return result;
}

}  // namespace wrenpost::clean
