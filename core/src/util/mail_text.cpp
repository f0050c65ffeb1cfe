/*
 * Brings addresses, Message-IDs, subjects, file names and bodies to the forms in which they are
 * compared or shown. The functions mostly narrow a view over the caller's text with trim,
 * remove_prefix and remove_suffix, and build a new string for the result. The subject functions
 * share patterns that are compiled on first use and then kept for the process. clean_subject asks
 * subject_key_of whether a subject has any topic left before it strips anything. Where text is cut
 * to a number of characters, the byte offset comes from byte_length_of_chars, so the cut falls
 * between characters.
 */
#include "util/mail_text.h"

#include <utility>

#include "util/regex.h"
#include "util/unicode.h"

namespace wrenpost::util {
namespace {

const Regex& whitespace_run() {
  static const Regex re(R"(\s+)");
  return re;
}
const Regex& reply_prefix() {
  // The outer + takes a whole run such as "Re: Fwd[2]: " in one match. The colon is required, so a
  // subject starting with "Report" keeps its first letters.
  static const Regex re(
      R"((?i)^\s*(?:(?:re|fw|fwd|aw|wg|sv|vs|antw|rif|res|enc|tr|ответ|пересл|переслано|отв)\s*(?:\[\d+\])?\s*:\s*)+)");
  return re;
}
const Regex& list_tag() {
  // Takes one tag per match, with 1 to 40 characters between the brackets; "[]" and longer
  // bracketed text stay.
  static const Regex re(R"(^\s*\[[^\]]{1,40}\]\s*)");
  return re;
}

std::string remove_first(const Regex& re, std::string text) {
  // Replace edits its argument in place and touches the first match only, hence the by-value
  // parameter.
  re2::RE2::Replace(&text, re.re(), "");
  return text;
}

bool is_angle(char c) { return c == '<' || c == '>'; }

// Splits at runs of white space; no empty pieces.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t here = pos;
    bool space = is_white_space(next_char(text, pos));
    if (space) {
      // next_char has already moved pos past the white space, which may be several bytes long, so
      // the piece ends at here.
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  // Text that does not end in white space leaves its last piece open.
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::string normalize_email(std::string_view text) {
  std::string_view s = trim(text);
  while (!s.empty() && s.front() == '<') s.remove_prefix(1);
  while (!s.empty() && s.back() == '>') s.remove_suffix(1);
  // The second trim is for white space inside the brackets: "< A@B >" gives "a@b".
  return to_lower(trim(s));
}

std::string normalize_message_id(std::string_view text) {
  std::string_view s = trim(text);
  while (!s.empty() && is_angle(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_angle(s.back())) s.remove_suffix(1);
  s = trim(s);
  if (s.empty()) return {};
  // "id", "<id>" and "<<id>>" all come out as "<id>", so they compare equal.
  return "<" + std::string(s) + ">";
}

std::vector<std::string> parse_message_ids(std::string_view text) {
  std::vector<std::string> ids;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('>', open + 1);
    // An unclosed '<' ends the scan; ids found before it are kept.
    if (close == std::string_view::npos) break;
    std::string_view inner = trim(text.substr(open + 1, close - open - 1));
    if (!inner.empty()) ids.push_back("<" + std::string(inner) + ">");
    pos = close + 1;
  }
  // The looser reading below is only for text without a single bracketed id: "<a@b> c@d" gives
  // just "<a@b>".
  if (!ids.empty()) return ids;
  for (std::string_view piece : split_white(text)) {
    auto strip = [](char c) { return c == ',' || c == '<' || c == '>'; };
    while (!piece.empty() && strip(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && strip(piece.back())) piece.remove_suffix(1);
    // The '@' separates ids from other words: "see a@b, c@d" gives "<a@b>" and "<c@d>".
    if (piece.find('@') != std::string_view::npos) ids.push_back("<" + std::string(piece) + ">");
  }
  return ids;
}

std::string subject_key_of(std::string_view subject) {
  std::string s(trim(subject));
  // Prefixes and tags can alternate, so one pass may uncover more. "Re: [dev] Fwd: Hi" becomes
  // "Fwd: Hi", then "Hi", and the third pass changes nothing and stops. The bound of 8 limits the
  // work on odd subjects.
  for (int pass = 0; pass < 8; ++pass) {
    std::string next = remove_first(list_tag(), remove_first(reply_prefix(), s));
    if (next == s) break;
    s = std::move(next);
  }
  s = to_lower(trim(whitespace_run().replace_all(s, " ")));
  // Searched after lower-casing, so "Plans (Was: Old)" also gives "plans".
  std::size_t was = s.find("(was:");
  if (was != std::string::npos) s = std::string(trim(std::string_view(s).substr(0, was)));
  return s;
}

std::string clean_subject(std::string_view subject) {
  std::string_view trimmed = trim(subject);
  // A subject such as "Re:" would leave an empty title, so it is returned whole. List tags are
  // kept in titles: "Re: [dev] Hi" gives "[dev] Hi".
  if (subject_key_of(subject).empty()) return std::string(trimmed);
  return std::string(trim(remove_first(reply_prefix(), std::string(trimmed))));
}

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int empty_run = 0;
  std::size_t start = 0;
  // With <= the piece after the last line feed is visited too; start then becomes size + 1 and the
  // loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Declared outside the if because line may view it until the append below.
    std::string without_cr;
    if (line.find('\r') != std::string_view::npos) {
      for (char c : line)
        if (c != '\r') without_cr += c;
      line = without_cr;
    }
    std::string_view kept = trim_end(line);
    if (!kept.empty()) {
      out.append(kept);
      out += '\n';
      empty_run = 0;
    } else if (++empty_run <= 2) {
      out += '\n';
    }
    start = end + 1;
  }
  // Every kept line added a line feed, so the end is trimmed once more; text of blank lines only
  // becomes empty.
  out.resize(trim_end(out).size());
  return out;
}

std::string sanitize_filename(std::string_view name) {
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string s;
  s.reserve(name.size());
  for (char c : name) {
    // Bytes of multi-byte characters are 0x80 and up; as a signed char they would be negative and
    // pass for control characters.
    unsigned char u = static_cast<unsigned char>(c);
    bool bad = u < 32 || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
    s += bad ? '_' : c;
  }
  std::string_view t = trim(s);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  // Reached by names such as "..", or those ending in a slash.
  if (t.empty()) return "attachment";
  if (char_count(t) <= 120) return std::string(t);
  // A name of 130 characters ending in ".pdf" becomes its first 110 characters plus ".pdf", 114 in
  // all, so the extension survives the cut.
  std::string head(t.substr(0, byte_length_of_chars(t, 110)));
  std::size_t dot = t.rfind('.');
  if (dot == std::string_view::npos) return head;
  return head + "." + std::string(t.substr(dot + 1));
}

std::string preview_text(std::string_view text, std::size_t max_chars) {
  // White space runs become one space (none at the ends). Only the first max_chars + 1 characters
  // of that decide the preview: the rest of a long body is never looked at.
  std::string joined;
  std::size_t chars = 0;
  bool space_pending = false;
  for (std::size_t pos = 0; pos < text.size() && chars <= max_chars;) {
    const std::size_t here = pos;
    if (is_white_space(next_char(text, pos))) {
      // Leading white space sets nothing pending, and trailing white space stays pending and is
      // never written.
      space_pending = !joined.empty();
      continue;
    }
    if (space_pending) {
      joined += ' ';
      space_pending = false;
      if (++chars > max_chars) break;
    }
    joined.append(text.substr(here, pos - here));
    ++chars;
  }
  if (chars <= max_chars) return joined;
  std::string cut = joined.substr(0, byte_length_of_chars(joined, max_chars));
  std::size_t space = cut.rfind(' ');
  // Falls back to the last space only if that keeps more than half: with max_chars 8, "hello
  // wonderful" is cut to "hello wo", the space at 5 is past 4, and the result is "hello…".
  if (space != std::string::npos && space > max_chars / 2) cut.resize(space);
  return cut + "\u2026";
}

}  // namespace wrenpost::util
