#pragma once
// RE2 with Unicode meanings for \s, \d and \w (RE2 gives them ASCII meanings): the pattern is
// rewritten once, when compiled. Note that RE2's \b stays an ASCII word boundary; patterns that
// must see Cyrillic word edges spell them out.
//
// Patterns are compiled once per process: declare them as
//   static const util::Regex kQuoteHeader(R"(...)");
// and share them read-only (RE2 is thread-safe for matching).
#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace wrenpost::util {

// The rewrite on its own (exposed for tests).
std::string unicode_classes(std::string_view pattern);

class Regex {
 public:
  explicit Regex(std::string_view pattern, bool case_insensitive = false);
  const re2::RE2& re() const { return *re_; }
  bool ok() const { return re_->ok(); }

  bool full_match(std::string_view text) const;
  bool partial_match(std::string_view text) const;
  // Replaces every match with `rewrite` (\1-style references); returns the new text.
  std::string replace_all(std::string_view text, std::string_view rewrite) const;
  // The same on `text` itself: a chain of rewrites of a long text holds one copy fewer.
  void replace_all_in_place(std::string& text, std::string_view rewrite) const;

 private:
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace wrenpost::util
