/*
 * Chooses which body of a message to show and separates the newly written lines from the quoted
 * history and the signature. The HTML body is tried first; the plain-text body is read only when
 * the HTML gives no text or nothing visible. Plain text is normalised and cut into lines, then
 * scanned for the first quote line and for a signature shortly before it, so both cuts are indexes
 * into one list of lines. The pattern sets are constant and built at their first use.
 */
#include "clean/text_body.h"

#include <array>
#include <vector>

#include "clean/html_body.h"
#include "util/mail_text.h"
#include "util/regex.h"
#include "util/unicode.h"

namespace wrenpost::clean {
namespace {

// Mail programs put non-breaking and other Unicode spaces into sign-offs and quote headers
// ("С\u00a0уважением"); the phrases in the patterns are written with plain spaces, so every white
// space character reads as one for matching.
std::string plain_spaces(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t start = pos;
    char32_t c = util::next_char(line, pos);
    if (c >= 0x80 && util::is_white_space(c)) out += ' ';
    else out.append(line.substr(start, pos - start));
  }
  return out;
}

template <std::size_t N>
bool any_matches(const std::array<util::Regex, N>& set, std::string_view line) {
  std::string plain = plain_spaces(line);
  for (const auto& re : set)
    if (re.partial_match(plain)) return true;
  return false;
}

const std::array<util::Regex, 5>& quote_headers() {
  static const std::array<util::Regex, 5> set = {
      util::Regex(R"((?im)^(?:On|Am|Le|Il|В|Пишет)\s.{0,200}(?:wrote|schrieb|a écrit|написал|пишет)\s*:\s*$)"),
      util::Regex(
          R"((?im)^\s*(?:пн|вт|ср|чт|пт|сб|вс|mon|tue|wed|thu|fri|sat|sun)[^<\n]{0,120}<[^>\n]+@[^>\n]+>\s*:?\s*$)"),
      util::Regex(
          R"((?im)^\s*-{2,}\s*(?:Original Message|Исходное сообщение|Пересылаемое сообщение)\s*-{2,}\s*$)"),
      util::Regex(R"((?im)^\s*(?:From|От|От кого)\s*:\s*.{0,200}$(?:\n^\s*(?:Sent|Date|Отправлено|Дата)\s*:.*)?$)"),
      util::Regex(R"((?m)^\s*>{2,})"),
  };
  return set;
}

const std::array<util::Regex, 1>& signature_dashes() {
  static const std::array<util::Regex, 1> set = {util::Regex(R"((?m)^(?:\s*)--\s*$)")};
  return set;
}

const std::array<util::Regex, 3>& signature_lines() {
  // These patterns must fill the whole line: "Regards," matches, "Regards, Ann" does not. A phone
  // line needs seven or more digits, spaces, brackets or hyphens, so "Tel: 123" stays in the
  // letter.
  static const std::array<util::Regex, 3> set = {
      util::Regex(
          R"((?im)^\s*(?:С уважением|С наилучшими пожеланиями|Всего доброго|Best regards|Best wishes|Kind regards|Regards|Sincerely|Cheers|--\s*)\s*[,.]?\s*$)"),
      util::Regex(
          R"((?im)^\s*(?:Отправлено с (?:моего )?(?:iPhone|iPad|Android)|Sent from my (?:iPhone|iPad|Android|mobile)|Get Outlook for (?:iOS|Android))\s*$)"),
      util::Regex(R"((?im)^\s*(?:Тел|Телефон|Моб|Моб\.|Phone|Tel|Тел\.)\s*[:.]\s*\+?[\d\s()\-]{7,}$)"),
  };
  return set;
}

// Joins the half-open range [from, to) with no newline after the last line; an empty range gives
// an empty string.
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

bool has_no_chars(const std::optional<std::string>& text) { return !text || text->empty(); }

// A plain-text letter shown as HTML. Its quoted history and signature are found on its own lines
// (quote headers, ">" lines, signature markers), which the HTML path cannot see; only the visible
// lines are shown as HTML, and what was cut off is set aside as plain text.
CleanedBody clean_plain_text(std::string_view text) {
  CleanedBody split = split_text_body(text);
  // No text comes back only for a blank letter, which is then rendered whole.
  if (!split.text) return clean_plain_text_as_html(text);
  CleanedBody shown = clean_plain_text_as_html(*split.text);
  shown.hidden = std::move(split.hidden);
  return shown;
}

}  // namespace

CleanedBody split_text_body(std::string_view text) {
  const std::string normalized = util::normalize_text(text);
  if (util::is_blank(normalized)) return {};
  // These views point into `normalized`, so it must stay unchanged while they are in use.
  std::vector<std::string_view> lines;
  std::string_view rest = normalized;
  while (true) {
    std::size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const std::size_t n = lines.size();

  std::size_t quote = n;
  // Starting at index 2 keeps the first two lines out of both searches. The first hit wins, and
  // everything from there to the end counts as quote.
  for (std::size_t i = 2; i < n; ++i) {
    std::string_view line = util::trim_start(lines[i]);
    if ((!line.empty() && line.front() == '>') || any_matches(quote_headers(), lines[i])) {
      quote = i;
      break;
    }
  }
  std::size_t signature = n;
  for (std::size_t i = 2; i < quote; ++i) {
    if (quote - i > 12) continue;
    if (any_matches(signature_dashes(), lines[i]) || any_matches(signature_lines(), lines[i])) {
      signature = i;
      break;
    }
  }

  CleanedBody result;
  std::string visible = join_lines(lines, 0, std::min(signature, quote));
  if (signature < quote) result.hidden.signature = std::string(util::trim(join_lines(lines, signature, quote)));
  if (quote < n) result.hidden.quote = std::string(util::trim(join_lines(lines, quote, n)));
  if (util::is_blank(visible)) visible = normalized;
  // Counted in bytes, with the newline at the cut: the lines Hi, Text, -- and Ann make 14 bytes, 7
  // stay visible, so 7 are removed. It is 0 when the whole text is shown after all.
  result.hidden.noise_removed = normalized.size() > visible.size() ? normalized.size() - visible.size() : 0;
  result.text = std::move(visible);
  return result;
}

CleanedBody split_hidden_parts(const BodySources& bodies) {
  if (bodies.html) {
    CleanedBody from_html = bodies.html_is_plain_text ? clean_plain_text(*bodies.html)
                                                      : clean_html_body(*bodies.html);
    // Style blocks are taken out first, so HTML holding nothing but CSS does not count as content.
    bool accepted = (from_html.text && !util::is_blank(*from_html.text)) ||
                    (from_html.html && !util::is_blank(remove_style_blocks(*from_html.html)));
    if (accepted) {
      // HTML can be accepted without any text, for example with markup alone; a non-empty
      // plain-text body is then preferred.
      if (!bodies.has_text || !has_no_chars(from_html.text)) return from_html;
      std::string text = bodies.text();
      if (!text.empty()) return split_text_body(text);
      return from_html;
    }
  }
  if (bodies.has_text) return split_text_body(bodies.text());
  return {};
}

CleanedBody split_hidden_parts(const std::optional<std::string>& html, const std::optional<std::string>& text) {
  // The lambda holds a reference to `text`, which is enough because it is called only during this
  // call, and only when `text` has a value.
  return split_hidden_parts(BodySources{html, false, text.has_value(), [&text] { return *text; }});
}

}  // namespace wrenpost::clean
