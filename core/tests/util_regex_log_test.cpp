/*
 * Checks two helpers that do not depend on each other. The regex cases show that shorthand classes
 * cover Unicode and that rewriting them respects escapes and brackets. The log test changes the
 * filter step by step, asking after each change which targets and levels pass, and then reads back
 * captured records.
 */
#include <gtest/gtest.h>

#include "util/log.h"
#include "util/regex.h"

namespace wrenpost {
namespace {

TEST(RegexTest, ShorthandClassesAreUnicode) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {R"(a\sb)", "a\u00a0b", true},         // non-breaking space is white space
      {R"(a\sb)", "a\u2009b", true},         // thin space
      {R"(a\sb)", "a\tb", true},
      {R"(a\Sb)", "a\u00a0b", false},
      {R"(\w+)", "Привет", true},
      {R"(\W)", "Ж", false},
      {R"(\d+)", "٣٤", true},                 // Arabic-Indic digits
      {R"([\s,]+)", "\u00a0,\u3000", true},  // inside a class
      {R"([^\s]+)", "слово", true},
      {R"(\\s)", "\\s", true},               // an escaped backslash stays literal
      {R"([\]\s]+)", "]\u00a0", true},
  };
  // full_match needs the pattern to cover the whole text, so a class that misses one character
  // fails its row.
  for (const auto& c : cases)
    EXPECT_EQ(util::Regex(c.pattern).full_match(c.text), c.matches) << c.pattern << " on " << c.text;
}

TEST(LogTest, FilterAndCapture) {
  // The filter stays set between calls, so the test starts from a known one and puts the default
  // back at the end.
  ASSERT_TRUE(log::set_filter(log::kDefaultFilter));
  EXPECT_TRUE(log::enabled(log::Level::info, "wrenpost_core::sync"));
  EXPECT_FALSE(log::enabled(log::Level::debug, "wrenpost_core::sync"));
  EXPECT_TRUE(log::enabled(log::Level::info, "wrenpost"));
  EXPECT_FALSE(log::enabled(log::Level::error, "other_crate"));
  EXPECT_FALSE(log::enabled(log::Level::info, "wrenpostx"));
  // The bare "warn" applies to targets without an entry of their own, so info for sync is now off
  // while imapclient passes even debug.
  ASSERT_TRUE(log::set_filter("warn,wrenpost_core::imapclient=debug"));
  EXPECT_TRUE(log::enabled(log::Level::debug, "wrenpost_core::imapclient"));
  EXPECT_FALSE(log::enabled(log::Level::info, "wrenpost_core::sync"));
  EXPECT_TRUE(log::enabled(log::Level::warn, "anything"));
  // An unknown level name makes set_filter report failure.
  EXPECT_FALSE(log::set_filter("wrenpost=loud"));
  ASSERT_TRUE(log::set_filter(log::kDefaultFilter));

  log::CaptureSink capture;
  log::info("wrenpost_core::sync", "синхронизация завершена", {{"account", 7}, {"folder", "INBOX"}});
  log::debug("wrenpost_core::sync", "below the filter, still captured");
  auto records = capture.records();
  // Two records, although the default filter is back and drops debug: capturing does not depend on
  // the filter.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fields[0].value, "7");
  EXPECT_EQ(log::format_line(records[0]), "INFO wrenpost_core::sync: синхронизация завершена account=7 folder=INBOX");
}

}  // namespace
}  // namespace wrenpost
