// The rough text reading of HTML reads a document once, in stages that look ahead where the
// patterns defining it would; it must give the text the chain of whole-text rewrites gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/mail_text.h"
#include "util/unicode.h"

namespace wrenpost {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The pattern reading with non-breaking spaces then read as spaces, as the letter path did it.
std::string spaced_by_patterns(std::string_view html) {
  const std::string text = util::html_to_text_by_patterns(html);
  std::string spaced;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool nbsp = text.compare(i, 2, "\u00a0") == 0;
    spaced += nbsp ? ' ' : text[i];
    i += nbsp ? 1 : 0;
  }
  return util::normalize_text(spaced);
}

// Where one rewrite's result is what the next one matches, or a pattern's end lies far ahead.
TEST(HtmlTextTest, StagesSeeWhatTheRewritesBeforeThemLeft) {
  struct Case {
    const char* what;
    std::string html;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"reference split by a tag", "&am<b>p;lt;x&n<i></i>bsp;y", "<x y"},
      {"reference decoded once", "&amp;nbsp; &amp;amp; &&amp;gt;", "&nbsp; &amp; &>"},
      {"reference cut at the end", "a &amp", "a &amp"},
      {"long s in the names", "<\u017fcript>x</\u017fCRIPT>y<\u017ftyle>z</STYLE>w", " y w"},
      {"dotless i is no i", "<scr\u0131pt>x</script>y", "xy"},
      {"script block inside a style block", "<style>a<script>b</style>c</script>d", "a d"},
      {"style block around a script end", "<script>a<style>b</script>c</style>d", " cd"},
      {"break tag closed after a script block", "<<script>x</script>br>a", "\na"},
      {"Unicode spaces in a break tag", "a<\u3000/DiV\u2003/>b<br\u00a0>c", "a\nb\nc"},
      {"break tag that is no break", "a</ p>b<br / >c<brr>d</p/>e", "abcd\ne"},
      {"tag holding a break tag", "x<a <br> b>y", "xy"},
      {"open angles without an end", "<>x< y<", "<>x< y<"},
      {"unclosed script reads as a tag", "<script>x", "x"},
      {"script without its end tag", "<script>a<b>c", "ac"},
      {"many empty lines and trailing spaces", "x\r\n\r\n\r\n\r\n<p>y \u00a0</p>\n\n\n", "x\n\n\ny"},
      {"leading empty lines kept", "<p></p><p></p><p></p>  x", "\n\n  x"},
      {"block and cell ends keep words apart",
       "<table><tr><td>Врач</td><TH >Соколова</th></tr></table>Заказ <h2>№184</h2>Как<section>tags</SECTION>"
       "Перейти<hr>x<HR/>y</address\u2003>z",
       "Врач Соколова\n\nЗаказ №184\nКакtags\nПерейти\nx\ny\nz"},
      {"opening block tags and other end tags join",
       "a<div>b<p class=x>c</span>d</td x>e</h7>f</tablex>g<hr class=x>h", "abcdefgh"},
      {"names folded only in ASCII", "a</bloc\u212Aquote>b</\u017fection>c", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::html_to_text(c.html), c.text) << c.what;
    EXPECT_EQ(util::html_to_text_by_patterns(c.html), c.text) << c.what;
  }
  EXPECT_EQ(util::html_to_text_plain_spaces("a\u00a0b\u00a0\u00a0c\u00a0\n\u00a0\n&nbsp;x"), "a b  c\n\n x");
}

// Documents of the characters every stage looks for, in random order.
TEST(HtmlTextTest, RandomDocumentsReadAsThePatternChain) {
  const std::vector<std::string> pieces = {
      "<", ">", "/", "script", "SCRIPT", "\u017f", "style", "StYlE", "br", "BR", "p", "div", "tr", "LI", " ",
      "\t", "\n", "\r", "\u00a0", "\u2003", "\u0085", "&", "amp;", "nbsp;", "lt;", "gt;", "quot;", "#39;", "apos;",
      "x", "ж", "<br>", "</p>", "<script>", "</script>", "<style>", "</style>", "</", "< ", "<br/>", "d", "i", "v",
      "\n\n\n", "=", "\"", "td", "TH", "h1", "h7", "hr", "table", "section", "address", "blockquote", "\u212A"};
  std::mt19937 random(20261217);
  for (int round = 0; round < 30000; ++round) {
    std::string html;
    for (int n = random() % 40; n > 0; --n) html += pieces[random() % pieces.size()];
    ASSERT_EQ(util::html_to_text(html), util::html_to_text_by_patterns(html)) << html;
    ASSERT_EQ(util::html_to_text_plain_spaces(html), spaced_by_patterns(html)) << html;
  }
}

// Malformed UTF-8 is read as the patterns read it (they pass over such bytes their own way).
TEST(HtmlTextTest, MalformedUtf8ReadsAsThePatternChain) {
  for (std::string html : {"<a\xff>b", "<script>\xc3</script>x", "a\xc2<br>\xa0 ", "&amp\xe2\x80;<p>\x80</p>"}) {
    EXPECT_EQ(util::html_to_text(html), util::html_to_text_by_patterns(html)) << html;
    EXPECT_EQ(util::html_to_text_plain_spaces(html), spaced_by_patterns(html)) << html;
  }
}

// Megabytes that a stage reads ahead over, once or again and again: the text after a long skipped
// block, openings that never close (each would send a naive reading to the end of the document),
// and nesting far deeper than a tree is built for.
TEST(HtmlTextTest, LongLookAheadsReadEachPartOnce) {
  const std::string filler = repeat("строка <b>текста</b> ", 100'000);
  struct Case {
    const char* what;
    std::string html;
    std::string_view starts, ends;
  };
  const std::vector<Case> cases = {
      {"text after a long script", "<script>" + filler + "</script>after", " after", " after"},
      {"text after a long style", "a<STYLE>" + filler + "</STYLE>b", "a b", "a b"},
      {"style never closed", "<style>" + filler, "строка текста", "строка текста"},
      {"scripts never closed", repeat("<script>x", 100'000) + "end", "xxx", "xend"},
      {"angles never closed", repeat("<a x", 200'000) + "end", "<a x<a x", "<a xend"},
      {"a tag of megabytes", "a<" + repeat("x ", 1'000'000) + ">b", "ab", "ab"},
      {"deep nesting", repeat("<div><b>", 100'000) + "deep" + repeat("</b></div>", 100'000), "deep", "deep"},
      {"break tags only", repeat("<br>", 200'000) + "x", "\n\nx", "\n\nx"},
  };
  for (const Case& c : cases) {
    const std::string text = util::html_to_text(c.html);
    EXPECT_TRUE(text.starts_with(c.starts)) << c.what;
    EXPECT_TRUE(text.ends_with(c.ends)) << c.what;
    EXPECT_TRUE(text == util::html_to_text_by_patterns(c.html)) << c.what;  // megabytes: no text dump
  }
}

}  // namespace
}  // namespace wrenpost
