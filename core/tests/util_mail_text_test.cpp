/*
 * Checks the helpers that normalise mail text: addresses, message ids, subjects, file names,
 * previews, dates, letter case and plural forms. Most examples sit in one table whose rows pair a
 * function with an input and its expected text, so adapters first bring the functions to one
 * signature. Trimming is also compared with a simple forward reader over fixed and pseudo-random
 * bytes. Several cases feed malformed UTF-8, for which the helpers must still give a defined
 * result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "util/dates.h"
#include "util/mail_text.h"
#include "util/plural.h"
#include "util/unicode.h"

namespace wrenpost {
namespace {

// Joins ids with "|" so that one string comparison checks their number, order and repeats:
// "<a@x>,<a@x>" must give "<a@x>|<a@x>". An empty list gives an empty string.
std::string join_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : "|") + id;
  return out;
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Turns a refused date into text, so that refusals fit in the same table as parsed dates.
std::string date_or_none(std::string_view text) { return util::parse_date(text).value_or("(none)"); }

// One table of the documented examples: function, input, expected output.
TEST(MailTextTest, DocumentedExamples) {
  struct Case {
    const char* what;
    std::function<std::string(std::string_view)> fn;
    std::string input;
    std::string expected;
  };
  auto email = [](std::string_view s) { return util::normalize_email(s); };
  // Unlike an address, a message id keeps its letter case: "ABC@X" becomes "<ABC@X>". Input with
  // nothing between the brackets gives an empty string, not "<>".
  auto msgid = [](std::string_view s) { return util::normalize_message_id(s); };
  // Ids without brackets count when they hold an "@": "a@x, b@y" gives two ids, "foo bar" gives
  // none.
  auto ids = [](std::string_view s) { return join_ids(util::parse_message_ids(s)); };
  // The order of decoding shows in the results: "&amp;lt;" ends as "<", but "&amp;nbsp;" stays
  // "&nbsp;", as if non-breaking spaces were decoded before "&amp;" and angle brackets after it.
  auto html = [](std::string_view s) { return util::html_to_text(s); };
  auto norm = [](std::string_view s) { return util::normalize_text(s); };
  // The key drops reply prefixes and bracketed labels in any mix and folds case, but at most eight
  // labels go: the row with nine leaves "[i] x".
  auto key = [](std::string_view s) { return util::subject_key_of(s); };
  // Here labels and letter case stay, and a subject that is nothing but a prefix is kept, so "Re:"
  // does not become empty.
  auto clean = [](std::string_view s) { return util::clean_subject(s); };
  auto file = [](std::string_view s) { return util::sanitize_filename(s); };
  // White space is collapsed before the limit of 10 characters applies. "one two three four" is
  // cut to "one two th" and then back to its last space, at offset 7. "abcde    fghij" becomes
  // "abcde fghij", whose space at offset 5 is not past 10/2, so the cut stays in the middle of the
  // word.
  auto preview10 = [](std::string_view s) { return util::preview_text(s, 10); };
  // Names of up to 120 characters stay whole. A longer one keeps 110 characters of its stem plus
  // the extension, counted in characters and not bytes, as the row with 130 Cyrillic letters
  // shows.
  const std::string x110(110, 'x');
  // The date rows expect UTC, so the offset is subtracted: 10:52:37 -0130 becomes 12:22:37, and
  // 23:30 -0100 on 31 December moves into the next year. Fractions of a second are dropped. In the
  // form with "T" a numeric offset or no zone is accepted, but a final "Z" is refused; the mail
  // form needs a zone. Impossible days and hours are refused, not carried over.
  const std::vector<Case> cases = {
      {"email", email, " <A@B> ", "a@b"},
      {"email", email, "<<a@b>>", "a@b"},
      {"email", email, "Team <a@b>", "team <a@b"},
      {"email", email, "", ""},
      {"email", email, "\u00a0<ИВАН@Почта.РФ>\u2009", "иван@почта.рф"},
      {"msgid", msgid, " abc@x ", "<abc@x>"},
      {"msgid", msgid, "<<abc@x>>", "<abc@x>"},
      {"msgid", msgid, "<>", ""},
      {"msgid", msgid, " \t ", ""},
      {"msgid", msgid, "ABC@X", "<ABC@X>"},
      {"msgid", msgid, "<><a@x<>", "<a@x>"},
      {"ids", ids, "<a@x> <b@y>", "<a@x>|<b@y>"},
      {"ids", ids, "<a@x>,<a@x>", "<a@x>|<a@x>"},
      {"ids", ids, "a@x, b@y", "<a@x>|<b@y>"},
      {"ids", ids, "foo bar", ""},
      {"ids", ids, "< a@x >", "<a@x>"},
      {"ids", ids, "<> <", ""},
      {"ids", ids, "a@x\u00a0b@y", "<a@x>|<b@y>"},
      {"html", html, "a<br>b", "a\nb"},
      {"html", html, "<script>x</script>y", " y"},
      {"html", html, "&amp;lt;", "<"},
      {"html", html, "&lt;&amp;&gt;&quot;&#39;&apos;&nbsp;x &amp;amp; &amp;nbsp; & &;", "<&>\"'' x &amp; &nbsp; & &;"},
      {"html", html, "&#8212;", "&#8212;"},
      {"html", html, "<STYLE type=x>p{}</STYLE><p>a</p><p>b</P >", " a\nb"},
      {"norm", norm, "a\r\n\r\n\r\n\r\nb  \n", "a\n\n\nb"},
      {"norm", norm, "\n\n\n\n  x\u00a0", "\n\n  x"},
      {"key", key, "RE: Fwd: [team] Отчёт", "отчёт"},
      {"key", key, "Re[2]: hello", "hello"},
      {"key", key, "[a][b][c][d][e][f][g][h][i] x", "[i] x"},
      {"key", key, "Ответ: Пересл: тема", "тема"},
      {"key", key, "Re: [dev] Fwd: Meeting  Notes (was: Old)", "meeting notes"},
      {"key", key, "ОТВ:  Re :  Тема", "тема"},
      {"key", key, "Re: [x]", ""},
      {"key", key, "Re:\u00a0Отчёт\u00a0за\u2003май", "отчёт за май"},
      {"clean", clean, "Re: Re: [team] Plan", "[team] Plan"},
      {"clean", clean, "Re:", "Re:"},
      {"clean", clean, "\u00a0Fwd:\u00a0Plan\u00a0", "Plan"},
      {"file", file, "C:\\temp\\re:port?.pdf", "re_port_.pdf"},
      {"file", file, "...hidden...", "hidden"},
      {"file", file, "   ", "attachment"},
      {"file", file, "../../etc/passwd", "passwd"},
      {"file", file, "a\tb|c.txt", "a_b_c.txt"},
      {"file", file, std::string(195, 'x') + ".docx", x110 + ".docx"},
      {"file", file, std::string(120, 'x'), std::string(120, 'x')},
      {"file", file, std::string(121, 'x'), x110},
      {"file", file, repeat("ж", 130) + ".pdf", repeat("ж", 110) + ".pdf"},
      {"preview", preview10, "one two three four", "one two\u2026"},
      {"preview", preview10, "abcdefghijklmnop", "abcdefghij\u2026"},
      {"preview", preview10, "a  b\n c", "a b c"},
      {"preview", preview10, "abcdefghij \n\t ", "abcdefghij"},
      {"preview", preview10, "abcdefghij   k", "abcdefghij\u2026"},
      {"preview", preview10, "abcde    fghij", "abcde fghi\u2026"},
      {"preview", preview10, "ab cdefgh ijklmn", "ab cdefgh\u2026"},
      {"preview", preview10, "\u00a0a\u00a0\u00a0b\u2003", "a b"},
      // Byte offset of the space (12) is past 10/2 although only 6 characters precede it.
      {"preview", preview10, "привет мир и всё", "привет\u2026"},
      {"date", date_or_none, "Tue, 1 Jul 2003 10:52:37 +0200", "2003-07-01T08:52:37Z"},
      {"date", date_or_none, "2024-03-05T10:00:00.250+03:00", "2024-03-05T07:00:00Z"},
      {"date", date_or_none, "2024-03-05T10:00:00", "2024-03-05T10:00:00Z"},
      {"date", date_or_none, "2024-03-05 10:00:00", "(none)"},
      {"date", date_or_none, "2024-03-05T10:00:00Z", "(none)"},
      {"date", date_or_none, "Tue, 1 Jul 2003 10:52:37", "(none)"},
      {"date", date_or_none, "1 Jul 2003 10:52:37 -0130", "2003-07-01T12:22:37Z"},
      {"date", date_or_none, " Mon, 31 Dec 2029 23:30:00 -0100 ", "2030-01-01T00:30:00Z"},
      {"date", date_or_none, "Fri, 5 Jan 24 09:00 GMT", "2024-01-05T09:00:00Z"},
      {"date", date_or_none, "Fri, 5 Jan 2024 09:00:00 +0300 (MSK)", "2024-01-05T06:00:00Z"},
      {"date", date_or_none, "Fri, 30 Feb 2024 09:00:00 +0000", "(none)"},
      {"date", date_or_none, "29 Feb 2024 25:00:00 +0000", "(none)"},
      {"date", date_or_none, "1 Jan 0000 00:00:00 +0100", "(none)"},
      {"date", date_or_none, "", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.input), c.expected) << c.what << ": " << c.input;
}

// A sign-off line full of non-breaking spaces reads as white space in every trimming step.
TEST(MailTextTest, NonBreakingSpaceIsWhiteSpace) {
  EXPECT_EQ(util::normalize_text("Привет\u00a0\u00a0\nС уважением,\u00a0\n\u00a0"), "Привет\nС уважением,");
  EXPECT_EQ(util::sanitize_filename("\u00a0отчёт.pdf\u00a0"), "отчёт.pdf");
}

TEST(MailTextTest, InvalidUtf8NeverBreaks) {
  const std::string bad = "Re: \xff\xfe [x] \xc3";
  EXPECT_FALSE(util::subject_key_of(bad).empty());
  // Each invalid byte counts as one character, so a limit of 2 keeps two of the four bytes,
  // unchanged.
  EXPECT_EQ(util::preview_text("\xff\xff\xff\xff", 2), "\xff\xff\u2026");
  // The address path instead replaces each invalid byte with U+FFFD, after taking off the
  // brackets.
  EXPECT_EQ(util::normalize_email("<\xC0\xAF>"), "\uFFFD\uFFFD");
  EXPECT_FALSE(util::parse_date("\xff, 1 Jul 2003 10:52:37 +0200").has_value());
}

// Protocol words change case only in A-Z: bytes of UTF-8 text and the letters a locale would map
// (the Turkish dotless i, the Kelvin sign) stay as they are.
TEST(MailTextTest, AsciiCaseTouchesOnlyAsciiLetters) {
  struct Case {
    std::string_view text, upper;
  };
  for (const Case& c : {Case{"uid fetch", "UID FETCH"}, Case{"\\Seen", "\\SEEN"}, Case{"body[]", "BODY[]"},
                        Case{"Привет idle", "Привет IDLE"}, Case{"\xff\xc3i", "\xff\xc3I"}, Case{"ı\u212a", "ı\u212a"}}) {
    EXPECT_EQ(util::ascii_upper(c.text), c.upper) << c.text;
    // Both sides are lowered because the original may hold capitals already, as "\Seen" does.
    EXPECT_EQ(util::ascii_lower(c.upper), util::ascii_lower(c.text)) << c.text;
    EXPECT_TRUE(util::ascii_iequals(c.text, c.upper)) << c.text;
  }
  EXPECT_FALSE(util::ascii_iequals("IDLE", "IDLEX"));
  EXPECT_FALSE(util::ascii_iequals("ё", "Ё"));
  EXPECT_FALSE(util::ascii_iequals("[", "{"));  // 0x5B and 0x7B differ by the case bit only
}

// Trimming the end reads the text backwards; it must cut exactly where reading every character
// from the start finds the last one that is not white space, valid UTF-8 or not.
std::string_view trim_end_reading_forwards(std::string_view text) {
  std::size_t pos = 0;
  std::size_t end = 0;
  while (pos < text.size()) {
    // next_char moves pos past the character it returns, so end lands just behind the last visible
    // one. Text of white space alone leaves end at 0 and gives an empty view.
    if (!util::is_white_space(util::next_char(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

TEST(MailTextTest, TrimEndAgreesWithAForwardReading) {
  // The same last byte can mean different things: 0xa0 after 0xc2 completes a non-breaking space,
  // while after "x" it is a stray byte. A backward reader has to find where the character begins
  // before it may cut.
  const std::vector<std::string> cases = {
      "", " ", "a", "a \t\r\n", "Привет\u00a0\u3000 ", "\u00a0\u00a0", "x\xc2", "x\xc2 ", "x\xa0",
      "x\xc2\xa0", "x\xe2\x80", "x\xe2\x80\xa8 ", "\xe3\x80\x80\x80", "\x80\x80\x80\x80 ",
      "a\xf0\x9f\x98\x80 ", "\xf0\x9f\x98", "\xc0\xa0 ", "\xed\xa0\x80 ", " \xf4\x90\x80\x80"};
  for (const std::string& text : cases) EXPECT_EQ(util::trim_end(text), trim_end_reading_forwards(text)) << text;
  // Random texts built from the bytes that make the difference.
  const std::string pieces[] = {" ", "\t", "a", "\xc2", "\xa0", "\x80", "\xe3", "\xe2", "\xf0", "\x9f", "\xff"};
  // The fixed seed gives the same texts on each run, so a reported round can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = random() % 9; n > 0; --n) text += pieces[random() % std::size(pieces)];
    ASSERT_EQ(util::trim_end(text), trim_end_reading_forwards(text)) << "round " << round;
  }
}

TEST(MailTextTest, PatternsAreSharedAcrossThreads) {
  std::vector<std::thread> threads;
  // The vector has its full size before a thread starts, and each thread writes only its own
  // element, so no lock is needed. Growing it later would move the strings under the threads.
  std::vector<std::string> keys(8);
  for (std::size_t i = 0; i < keys.size(); ++i)
    threads.emplace_back([&, i] { keys[i] = util::subject_key_of("Re: [list] Тема " + std::to_string(i)); });
  // The results may be read only after the joins.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], "тема " + std::to_string(i));
}

TEST(PluralRuTest, FormAfterEachKindOfNumber) {
  // The last two digits decide first: 11 to 14 take the third form, so 111 and 112 do too.
  // Otherwise the last digit decides: 21, 101 and 1001 take the first form, 22 and 122 the second.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "писем"},  {1, "письмо"},  {2, "письма"},  {4, "письма"},   {5, "писем"},   {11, "писем"},
      {12, "писем"}, {14, "писем"},  {21, "письмо"}, {22, "письма"},  {25, "писем"},  {101, "письмо"},
      {111, "писем"}, {112, "писем"}, {122, "письма"}, {1001, "письмо"},
  };
  for (const auto& [n, form] : cases) EXPECT_EQ(util::plural_ru(n, "письмо", "письма", "писем"), form) << n;
}

}  // namespace
}  // namespace wrenpost
