/*
 * Compiles patterns with RE2 after rewriting their shorthand classes to Unicode ones, and matches
 * or replaces with the result. The constructor passes the pattern through unicode_classes and
 * throws if RE2 rejects it, so construction never yields an object with a broken pattern.
 * replace_all works on a copy that it hands to replace_all_in_place.
 */
#include "util/regex.h"

#include <stdexcept>

namespace wrenpost::util {
namespace {

// Unicode White_Space: TAB..CR, NEL and the separators (space, NBSP, the U+2000 block, U+2028/9, ...).
constexpr std::string_view kSpaceBody = R"(\t-\r\x{85}\p{Z})";
// Like the other bodies, this has no square brackets of its own, so it fits both into a new class
// and into one already open.
constexpr std::string_view kDigitBody = R"(\p{Nd})";
constexpr std::string_view kWordBody = R"(\p{L}\p{M}\p{Nd}\p{Pc})";

}  // namespace

std::string unicode_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      char e = pattern[i + 1];
      std::string_view body;
      bool negated = false;
      switch (e) {
        case 's': body = kSpaceBody; break;
        case 'S': body = kSpaceBody; negated = true; break;
        case 'd': body = kDigitBody; break;
        case 'D': body = kDigitBody; negated = true; break;
        case 'w': body = kWordBody; break;
        case 'W': body = kWordBody; negated = true; break;
        default: break;
      }
      // Both characters of any other escape are copied together, so "\[" opens no class, "\]"
      // closes none, and the second backslash of "\\s" does not start a \s.
      if (body.empty()) {
        out += c;
        out += e;
      } else if (!in_class) {
        // Outside brackets the body gets its own: "\d+" becomes "[\p{Nd}]+". Inside, "[\d-]"
        // becomes "[\p{Nd}-]".
        out += negated ? "[^" : "[";
        out += body;
        out += ']';
      } else if (!negated) {
        out += body;
      } else if (e == 'D') {
        // Only \D can be negated here, because its body is a single property.
        out += R"(\P{Nd})";
      } else {
        // A negated Unicode class inside brackets has no RE2 spelling; keep RE2's own meaning.
        out += c;
        out += e;
      }
      ++i;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is literal.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      // POSIX class such as [:alpha:] inside brackets.
      auto end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) {
        // Copied whole, since the ']' of ":]" would otherwise be taken for the end of the outer
        // class.
        out.append(pattern.substr(i, end + 2 - i));
        i = end + 1;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

Regex::Regex(std::string_view pattern, bool case_insensitive) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  options.set_case_sensitive(!case_insensitive);
  // RE2 need not log a bad pattern, as the exception below carries its message.
  options.set_log_errors(false);
  // 64 MiB, RE2's budget for the compiled program and its matching caches.
  options.set_max_mem(64 << 20);
  re_ = std::make_unique<re2::RE2>(unicode_classes(pattern), options);
  // Patterns are compiled-in constants: a bad one is a programming error caught by the tests.
  if (!re_->ok()) throw std::logic_error("bad pattern: " + re_->error());
}

bool Regex::full_match(std::string_view text) const { return re2::RE2::FullMatch(text, *re_); }

bool Regex::partial_match(std::string_view text) const { return re2::RE2::PartialMatch(text, *re_); }

std::string Regex::replace_all(std::string_view text, std::string_view rewrite) const {
  std::string s(text);
  replace_all_in_place(s, rewrite);
  return s;
}

void Regex::replace_all_in_place(std::string& text, std::string_view rewrite) const {
  re2::RE2::GlobalReplace(&text, *re_, re2::StringPiece(rewrite.data(), rewrite.size()));
}

}  // namespace wrenpost::util
