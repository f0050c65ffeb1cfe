// The rough text reading of HTML, in one pass and without a copy of the document.
//
// The reading is defined as a chain of rewrites over the whole text (script blocks, then style
// blocks, then break tags, then any tag, then the references, then the line rules), each seeing
// what the one before it left. Run that way, a letter of 20 MB made a copy of itself at each
// rewrite. Here each rewrite is a stage that reads the characters of the stage below it as they
// come: where a rewrite needs to see ahead (whether a "<script" has its "</script>", whether a "<"
// is closed by a ">"), the stage reads ahead on a copy of the stages below (a few words of state)
// and, when the pattern matched, carries on from where that copy stopped. Only the text itself is
// built.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "util/mail_text.h"
#include "util/regex.h"
#include "util/unicode.h"

namespace wrenpost::util {
namespace {

constexpr int kEnd = -1;
constexpr std::size_t kNever = static_cast<std::size_t>(-1);

// The document's bytes. offset() is where the next byte comes from: stages keep no bytes of their
// own, so it is their position too.
class Bytes {
 public:
  explicit Bytes(std::string_view text) : text_(text) {}
  int next() { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : kEnd; }
  std::size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

int ascii_lower_byte(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Reads one character of `name` (lower case ASCII) from `s`, with letter case ignored as Unicode
// case folding has it: "s" also stands for U+017F, the long s.
template <class Source>
bool read_folded(Source& s, char wanted) {
  const int c = s.next();
  if (ascii_lower_byte(c) == wanted) return true;
  return wanted == 's' && c == 0xC5 && s.next() == 0xBF;
}

// Reads the rest of a character that began with `lead` (the text is well-formed UTF-8).
template <class Source>
char32_t rest_of_char(Source& s, int lead) {
  if (lead < 0x80) return static_cast<char32_t>(lead);
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t cp = static_cast<char32_t>(lead & (0x3F >> extra));
  for (int i = 0; i < extra; ++i) cp = (cp << 6) | static_cast<char32_t>(s.next() & 0x3F);
  return cp;
}

// `<name[^>]*>.*?</name>` with letter case ignored, replaced by one space.
//
// `none_from` is shared by every copy of the stage: once a "<name" found no end, no later one can
// (its ">" and its "</name>" would have to lie beyond where the search ran out), so no copy looks
// again from there on.
template <class Source>
class DropBlocks {
 public:
  DropBlocks(Source source, std::string_view name, std::size_t& none_from)
      : source_(source), name_(name), none_from_(&none_from) {}

  int next() {
    const std::size_t at = source_.offset();
    const int c = source_.next();
    if (c != '<' || at >= *none_from_) return c;
    Source ahead = source_;
    for (char wanted : name_)
      if (!read_folded(ahead, wanted)) return c;
    if (!skip_past_end(ahead)) {
      *none_from_ = at;
      return c;
    }
    source_ = ahead;
    return ' ';
  }

  std::size_t offset() const { return source_.offset(); }

 private:
  // Past the first ">" and then past the first "</name>"; false when either is missing.
  bool skip_past_end(Source& s) const {
    int c;
    while ((c = s.next()) != '>')
      if (c == kEnd) return false;
    // How much of "</name>" the last characters read match: "<" opens it and stands nowhere else
    // in it, so a failed character starts again from nothing, or from one when it is a "<".
    std::size_t matched = 0;
    const std::size_t full = name_.size() + 3;
    while (matched < full) {
      c = s.next();
      if (c == kEnd) return false;
      bool fits;
      if (matched == 0) fits = c == '<';
      else if (matched == 1) fits = c == '/';
      else if (matched == full - 1) fits = c == '>';
      else {
        const char wanted = name_[matched - 2];
        fits = ascii_lower_byte(c) == wanted;
        if (!fits && wanted == 's' && c == 0xC5) {
          c = s.next();
          fits = c == 0xBF;
        }
      }
      matched = fits ? matched + 1 : (c == '<' ? 1 : 0);
    }
    return true;
  }

  Source source_;
  std::string_view name_;
  std::size_t* none_from_;
};

bool is_space_byte(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Reads white space; returns the first byte of the character after it (or kEnd).
template <class Source>
int after_white_space(Source& s) {
  while (true) {
    const int c = s.next();
    if (c == kEnd) return c;
    if (c < 0x80) {
      if (!is_space_byte(c)) return c;
      continue;
    }
    if (!is_white_space(rest_of_char(s, c))) return c;
  }
}

// The tags that keep words apart: `<br>`, `<hr>` and the end tag of a block element read as a line
// feed, the end tag of a table cell as a space (ASCII letter case ignored, white space allowed before
// the name and before the closing ">", one "/" allowed before it). Other tags join their neighbours.
constexpr std::array<std::string_view, 18> kBlockElements = {
    "p",  "div", "tr", "li",    "h1",         "h2",  "h3",      "h4",      "h5",
    "h6", "pre", "table", "blockquote", "address", "section", "article", "header", "footer"};
constexpr std::array<std::string_view, 2> kCellElements = {"td", "th"};

bool is_ascii_alnum(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

char html_end_tag_separator(std::string_view name) {
  if (listed(kBlockElements, name)) return '\n';
  return listed(kCellElements, name) ? ' ' : 0;
}

namespace {

// What a tag reads as in the line-break stage (br, hr and block ends) and in the cell stage, which
// comes after it and so also sees a cell end whose white space was a break tag.
char line_break_for(bool closing, std::string_view name) {
  if (closing) return listed(kBlockElements, name) ? '\n' : 0;
  return name == "br" || name == "hr" ? '\n' : 0;
}
char cell_space_for(bool closing, std::string_view name) { return closing && listed(kCellElements, name) ? ' ' : 0; }

// A tag that keeps words apart, replaced by what `kRead` says it reads as; other tags pass.
template <class Source, char (*kRead)(bool, std::string_view)>
class SeparatorTags {
 public:
  explicit SeparatorTags(Source source) : source_(source) {}

  int next() {
    const int c = source_.next();
    if (c != '<') return c;
    Source ahead = source_;
    const char separator = separator_after(ahead);
    if (separator == 0) return c;
    source_ = ahead;
    return separator;
  }

  std::size_t offset() const { return source_.offset(); }

 private:
  static char separator_after(Source& s) {
    int c = after_white_space(s);
    const bool closing = c == '/';
    if (closing) c = s.next();
    char name[12];
    std::size_t length = 0;
    while (is_ascii_alnum(c) && length < sizeof name) {
      name[length++] = static_cast<char>(ascii_lower_byte(c));
      c = s.next();
    }
    const char separator = kRead(closing, std::string_view(name, length));
    if (separator == 0) return 0;
    // White space before "/" or ">"; `c`, already read, may be its first character.
    if (c >= 0x80) {
      if (!is_white_space(rest_of_char(s, c))) return 0;
      c = after_white_space(s);
    } else if (is_space_byte(c)) {
      c = after_white_space(s);
    }
    if (c == '/') c = s.next();
    return c == '>' ? separator : 0;
  }

  Source source_;
};

template <class Source>
using BreakTags = SeparatorTags<Source, line_break_for>;
template <class Source>
using CellEnds = SeparatorTags<Source, cell_space_for>;

// `<[^>]+>` deleted.
template <class Source>
class DropTags {
 public:
  DropTags(Source source, std::size_t& none_from) : source_(source), none_from_(&none_from) {}

  int next() {
    while (true) {
      const std::size_t at = source_.offset();
      const int c = source_.next();
      if (c != '<' || at >= *none_from_) return c;
      Source ahead = source_;
      int d = ahead.next();
      if (d == '>' || d == kEnd) return c;
      while (d != '>' && d != kEnd) d = ahead.next();
      if (d == kEnd) {
        *none_from_ = at;
        return c;
      }
      source_ = ahead;
    }
  }

 private:
  Source source_;
  std::size_t* none_from_;
};

// The few character references the reading decodes, as replacing them one kind at a time over the
// whole text does: "&nbsp;" first, then "&amp;" (so "&amp;lt;" gives "<" but "&amp;nbsp;" stays
// "&nbsp;"), then the rest.
template <class Source>
class DecodeReferences {
 public:
  explicit DecodeReferences(Source source) : source_(source) {}

  int next() {
    const int c = take();
    if (c != '&') return c;
    static constexpr std::array<std::pair<std::string_view, char>, 7> kReferences = {{
        {"nbsp;", ' '}, {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"#39;", '\''}, {"apos;", '\''}}};
    // After "&amp;": the kinds replaced later than "&amp;" read on from its "&".
    static constexpr std::array<std::pair<std::string_view, char>, 5> kAfterAmp = {{
        {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"#39;", '\''}, {"apos;", '\''}}};
    const auto* reference = match(kReferences, 0);
    if (!reference) return c;
    drop(reference->first.size());
    if (reference->second == '&') {
      if (const auto* second = match(kAfterAmp, 0)) {
        drop(second->first.size());
        return second->second;
      }
    }
    return reference->second;
  }

 private:
  template <std::size_t N>
  const std::pair<std::string_view, char>* match(const std::array<std::pair<std::string_view, char>, N>& table,
                                                 std::size_t from) {
    for (const auto& entry : table) {
      bool same = true;
      for (std::size_t i = 0; same && i < entry.first.size(); ++i)
        same = peek(from + i) == static_cast<unsigned char>(entry.first[i]);
      if (same) return &entry;
    }
    return nullptr;
  }

  int peek(std::size_t i) {
    while (held_ <= i) {
      const int c = source_.next();
      if (c == kEnd) return kEnd;
      ahead_[held_++] = c;
    }
    return ahead_[i];
  }

  int take() {
    if (held_ == 0) return source_.next();
    const int c = ahead_[0];
    drop(1);
    return c;
  }

  void drop(std::size_t n) {
    for (std::size_t i = n; i < held_; ++i) ahead_[i - n] = ahead_[i];
    held_ -= n;
  }

  Source source_;
  std::array<int, 8> ahead_{};  // at most the five characters of "nbsp;" after an "&"
  std::size_t held_ = 0;
};

// normalize_text over the characters as they come: no carriage returns, no trailing white space
// on a line, at most two empty lines in a row, none at the end.
template <class Source>
std::string normalized(Source source, bool nbsp_as_space) {
  std::string out;
  std::string spaces;  // white space of the current line not yet known to be followed by text
  bool line_has_text = false;
  int empty_run = 0;
  auto end_line = [&] {
    spaces.clear();
    if (line_has_text) {
      out += '\n';
      empty_run = 0;
      line_has_text = false;
    } else if (++empty_run <= 2) {
      out += '\n';
    }
  };
  while (true) {
    const int c = source.next();
    if (c == kEnd) break;
    if (c == '\r') continue;
    if (c == '\n') {
      end_line();
      continue;
    }
    if (c < 0x80) {
      if (is_space_byte(c)) {
        spaces += static_cast<char>(c);
        continue;
      }
      if (!spaces.empty()) {
        out += spaces;
        spaces.clear();
      }
      out += static_cast<char>(c);
      line_has_text = true;
      continue;
    }
    const char32_t cp = rest_of_char(source, c);
    if (is_white_space(cp)) {
      if (nbsp_as_space && cp == 0xA0) spaces += ' ';
      else append_utf8(spaces, cp);
      continue;
    }
    if (!spaces.empty()) {
      out += spaces;
      spaces.clear();
    }
    append_utf8(out, cp);
    line_has_text = true;
  }
  end_line();
  out.resize(trim_end(out).size());
  return out;
}

std::string replace_every(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(what, pos)) != std::string_view::npos; pos = hit + what.size())
    out.append(text.substr(pos, hit - pos)).append(with);
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string html_to_text_by_patterns(std::string_view html) {
  static const Regex script_block(R"((?is)<script[^>]*>.*?</script>)");
  static const Regex style_block(R"((?is)<style[^>]*>.*?</style>)");
  // Tag names in ASCII letter case only: with (?i), "k" and "s" would also match the Kelvin sign and
  // the long s.
  static const Regex break_tags(
      R"(<\s*(?:[bB][rR]|[hH][rR]|/(?:[pP]|[dD][iI][vV]|[tT][rR]|[lL][iI]|[hH][1-6]|[tT][aA][bB][lL][eE]|)"
      R"([bB][lL][oO][cC][kK][qQ][uU][oO][tT][eE]|[pP][rR][eE]|[aA][dD][dD][rR][eE][sS][sS]|)"
      R"([sS][eE][cC][tT][iI][oO][nN]|[aA][rR][tT][iI][cC][lL][eE]|[hH][eE][aA][dD][eE][rR]|)"
      R"([fF][oO][oO][tT][eE][rR]))\s*/?>)");
  static const Regex cell_ends(R"(<\s*/[tT][dDhH]\s*/?>)");
  static const Regex any_tag(R"((?s)<[^>]+>)");
  std::string s = script_block.replace_all(html, " ");
  style_block.replace_all_in_place(s, " ");
  break_tags.replace_all_in_place(s, "\n");
  cell_ends.replace_all_in_place(s, " ");
  any_tag.replace_all_in_place(s, "");
  for (auto [reference, character] : {std::pair<std::string_view, std::string_view>{"&nbsp;", " "},
                                      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                      {"&#39;", "'"}, {"&apos;", "'"}})
    s = replace_every(s, reference, character);
  return normalize_text(s);
}

namespace {

std::string read_html(std::string_view html, bool nbsp_as_space) {
  if (!is_valid_utf8(html)) {
    // The patterns pass over malformed bytes in ways the stages do not copy. Mail text is UTF-8
    // by the time it is read; this keeps the answer the same for any bytes.
    std::string text = html_to_text_by_patterns(html);
    if (!nbsp_as_space || text.find("\u00a0") == std::string::npos) return text;
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool nbsp = text.compare(i, 2, "\u00a0") == 0;
      spaced += nbsp ? ' ' : text[i];
      i += nbsp ? 1 : 0;
    }
    return normalize_text(spaced);
  }
  std::size_t no_script_from = kNever;
  std::size_t no_style_from = kNever;
  std::size_t no_tag_from = kNever;
  DropBlocks scripts(Bytes(html), "script", no_script_from);
  DropBlocks styles(scripts, "style", no_style_from);
  DropTags tags{CellEnds<BreakTags<decltype(styles)>>{BreakTags<decltype(styles)>{styles}}, no_tag_from};
  return normalized(DecodeReferences(tags), nbsp_as_space);
}

}  // namespace

std::string html_to_text(std::string_view html) { return read_html(html, false); }

std::string html_to_text_plain_spaces(std::string_view html) { return read_html(html, true); }

}  // namespace wrenpost::util
