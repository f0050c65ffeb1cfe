/*
 * Feeds letters through the HTML cleaner and checks what comes out: the HTML to show, its
 * plain-text reading and the quoted history split off into a hidden part. Expected outputs are
 * spelled out for ordinary letters, while for hostile ones a separate checker must find no reason
 * to object, in the shown HTML and in the hidden quote alike. The text result is compared again
 * and again with a fresh text reading of the cleaned HTML, because the cleaner gathers it during
 * its own walk. The remaining tests cover the direct plain-text route, CSS escapes and the limits
 * on depth, attributes and size.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clean/html_body.h"
#include "clean/safety_check.h"
#include "clean/sanitize.h"
#include "mime/parse.h"
#include "util/mail_text.h"

namespace wrenpost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The image put in place of a remote one. Kept as a std::string so that the expected outputs can
// be joined with +.
const std::string kGif(clean::kBlankGif);

TEST(CleanHtmlTest, DocumentedBehaviour) {
  struct Case {
    const char* what;
    std::string input;
    std::string html;  // output HTML of clean_html_body
  };
  // Attributes are decoded, judged and written out again, so an address with a bare & comes back
  // with &amp;. An image with a width or height of 0 or 1 is removed as a tracking pixel, whatever
  // its source, but a width of 10 is not. A refused link loses its href and keeps its element and
  // text. The tbody in the table case is added by the HTML5 parser, not by the cleaner's rules.
  const std::vector<Case> cases = {
      {"remote image with alt", R"h(<img alt="x" src="http://a.example/i.png?a=1&b=2">)h",
       R"h(<img alt="x" src=")h" + kGif + R"h(" data-remote-src="http://a.example/i.png?a=1&amp;b=2" data-blocked="1">)h"},
      {"self-closing single quotes", R"h(<img src='https://a.example/i.png' />)h",
       R"h(<img src=")h" + kGif + R"h(" data-remote-src="https://a.example/i.png" data-blocked="1">)h"},
      {"tracking pixel quoted", R"h(<p>a<img src="https://t.example/p.gif" width="1"></p>)h", "<p>a</p>"},
      {"tracking pixel unquoted", R"h(<p>a<img height=0 src="cid:x"></p>)h", "<p>a</p>"},
      {"width 10 is no pixel", R"h(<img width="10" src="cid:x">)h", R"h(<img width="10" src="cid:x">)h"},
      {"cid passes", R"h(<img src="cid:part1@x">)h", R"h(<img src="cid:part1@x">)h"},
      {"cid source kept as the browser reads it", R"h(<img src="&#1; cid:part1@x&#9;">)h",
       R"h(<img src="cid:part1@x">)h"},
      {"script gone", "<script>alert(1)</script><p>t</p>", "<p>t</p>"},
      {"unknown element unwrapped", "<custom-tag>keep <b>me</b></custom-tag>", "keep <b>me</b>"},
      {"links", R"h(<a href="ftp://x">f</a><a href="mailto:a@b">m</a>)h",
       R"h(<a rel="noopener noreferrer">f</a><a href="mailto:a@b" rel="noopener noreferrer">m</a>)h"},
      {"relative link kept", R"h(<a href="/path?q=1">r</a>)h", R"h(<a href="/path?q=1" rel="noopener noreferrer">r</a>)h"},
      {"comment", "a<!-- secret -->b", "ab"},
      {"style attribute url in capitals", R"h(<p style="background: URL(http://x/y.png)">t</p>)h",
       R"h(<p style="background: none">t</p>)h"},
      {"style attribute without url", R"h(<p style="color: red">t</p>)h", R"h(<p style="color: red">t</p>)h"},
      {"style sheet", "<style>@import 'x.css'; p { background: url(http://x/b.png) }</style><p>t</p>",
       "<style> p { background: none }</style><p>t</p>"},
      {"text escaped", "<p>1 &lt; 2 &amp; &quot;q&quot;</p>", "<p>1 &lt; 2 &amp; \"q\"</p>"},
      {"block ends and breaks",
       R"h(<div>one</div><p>two</p><ul><li>a</li><li>b</li></ul><table><tr><td>c</td></tr><tr><td>d</td></tr></table>x<br>y<br class="k">z)h",
       R"h(<div>one</div><p>two</p><ul><li>a</li><li>b</li></ul><table><tbody><tr><td>c</td></tr><tr><td>d</td></tr></tbody></table>x<br>y<br class="k">z)h"},
  };
  for (const auto& c : cases) {
    auto cleaned = clean::clean_html_body(c.input);
    EXPECT_EQ(cleaned.html, c.html) << c.what;
    // Compared with the text of the expected HTML, not of the input, so removed parts such as
    // scripts must not leak into the text.
    EXPECT_EQ(cleaned.text, util::html_to_text(c.html)) << c.what;
  }
}

TEST(CleanHtmlTest, QuoteContainers) {
  // The quote class is found among several class names. The cut takes everything from that element
  // on, so the blockquote after it lands in the same hidden part.
  auto gmail = clean::clean_html_body(R"h(<p>new</p><div class="x gmail_quote">old</div><blockquote>older</blockquote>)h");
  EXPECT_EQ(gmail.html, "<p>new</p>");
  EXPECT_EQ(gmail.hidden.quote, R"h(<div class="x gmail_quote">old</div><blockquote>older</blockquote>)h");
  EXPECT_EQ(gmail.text, "new");

  // Text after the quote is hidden with it: the body is cut at the quote's start and does not
  // resume at its end.
  auto blockquote = clean::clean_html_body("<p>a</p><blockquote>q</blockquote><p>after</p>");
  EXPECT_EQ(blockquote.html, "<p>a</p>");
  EXPECT_EQ(blockquote.hidden.quote, "<blockquote>q</blockquote><p>after</p>");

  // No quote element or class marks this one: a rule followed by a block with a "From:" heading is
  // what starts the history.
  auto outlook = clean::clean_html_body("<p>a</p><hr><div><b>From:</b> Bob</div>");
  EXPECT_EQ(outlook.html, "<p>a</p>");

  auto starts_with_quote = clean::clean_html_body("<blockquote>only</blockquote>");
  // A letter that is nothing but a quote yields an empty body that is still present. An absent one
  // would not compare equal to "".
  EXPECT_EQ(starts_with_quote.html, "");
  EXPECT_EQ(starts_with_quote.text, "");
  EXPECT_FALSE(starts_with_quote.hidden.signature.has_value());
}

TEST(CleanHtmlTest, NoiseRemovedNeverNegative) {
  // The placeholder and its data attributes make the output longer than the input. The count of
  // removed bytes stays at 0 instead of going below it.
  EXPECT_EQ(clean::clean_html_body(R"h(<img src="http://x/y.png">)h").hidden.noise_removed, 0u);
  // "ab" stays and the quote goes, so the count is the quote's 26 bytes.
  EXPECT_EQ(clean::clean_html_body("ab<blockquote>q</blockquote>").hidden.noise_removed,
            std::string("<blockquote>q</blockquote>").size());
}

// Letters written to run script or to phone home. After sanitising none of them may do either.
TEST(CleanHtmlTest, HostileHtmlIsNeutralised) {
  // 200,000 elements left open. A walk that called itself once for each level of such a tree could
  // run out of stack.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div><span>";
  deep += "deep";
  const std::string huge_attr = "<p title=\"" + std::string(1 << 20, 'a') + "\">x</p>";
  // The spellings vary because a browser reads through them: entities, tabs and line breaks inside
  // a scheme, control characters before it, missing quotes, CSS escapes and unclosed url( values.
  // Other entries rely on the parser changing context, as with svg, math, noscript and a style
  // element split by another tag. To add an attack, append its input here. No expected output is
  // needed, since the checker judges the result.
  const std::vector<std::string> hostile = {
      R"h(<a href="javascript:alert(1)">x</a>)h",
      R"h(<a href="JaVaScRiPt:alert(1)">x</a>)h",
      R"h(<a href=" javascript:alert(1)">x</a>)h",
      "<a href=\"java\tscript:alert(1)\">x</a>",
      "<a href=\"java\nscript:alert(1)\">x</a>",
      "<a href=\"\x01javascript:alert(1)\">x</a>",
      R"h(<a href="&#106;avascript:alert(1)">x</a>)h",
      R"h(<a href="&#x6A;&#x61;&#x76;&#x61;script&colon;alert(1)">x</a>)h",
      R"h(<a href="javascript&#58;alert(1)">x</a>)h",
      R"h(<a href=javascript:alert(1)>x</a>)h",
      R"h(<a href="vbscript:msgbox(1)">x</a>)h",
      R"h(<a href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">x</a>)h",
      R"h(<img src="javascript:alert(1)">)h",
      R"h(<img src="data:text/html,<script>alert(1)</script>">)h",
      R"h(<img src=x onerror="alert(1)">)h",
      R"h(<img src="https://x.example/a.png" srcset="https://x.example/b.png 2x">)h",
      R"h(<img src=https://x.example/unquoted.png>)h",
      R"h(<img src="&#104;&#116;&#116;&#112;&#115;://x.example/entity.png">)h",
      R"h(<img src="//x.example/protocol-relative.png">)h",
      R"h(<img src=" HTTPS://x.example/upper.png ">)h",
      R"h(<img/src="https://x.example/slash.png">)h",
      R"h(<img src="https://x.example/a.png" data-remote-src="javascript:alert(1)">)h",
      R"h(<body onload="alert(1)"><p onclick="x()" onmouseover=y()>t</p></body>)h",
      R"h(<div style="background-image: url(&quot;https://x.example/a.png&quot;)">t</div>)h",
      R"h(<div style="background: u\72l(https://x.example/a.png)">t</div>)h",
      R"h(<div style="background: url(https://x.example/a.png">t</div>)h",
      R"h(<div style="background-image: image-set('https://x.example/a.png' 1x)">t</div>)h",
      R"h(<div style="background-image: -webkit-image-set(url(a.png) 1x)">t</div>)h",
      R"h(<div style="width: expression(alert(1))">t</div>)h",
      R"h(<style>@import url(https://x.example/a.css); p{}</style><p>t</p>)h",
      R"h(<style>@\69mport 'https://x.example/a.css'; p{}</style><p>t</p>)h",
      R"h(<style>p { background: image-set("https://x.example/a.png" 1x) }</style><p>t</p>)h",
      R"h(<style>p { background: url(https://x.example/a.png }</style><p>t</p>)h",
      R"h(<style>p{}</style><style>div { background:url(x) }</style><p>t</p>)h",
      R"h(<style></style><script>alert(1)</script><p>t</p>)h",
      R"h(<style>p{}</<style>script>alert(1)</script></style><p>t</p>)h",
      R"h(<base href="https://x.example/"><a href="page">x</a>)h",
      R"h(<form action="https://x.example/"><input name="q"><button>go</button></form>)h",
      R"h(<svg><script>alert(1)</script><image href="https://x.example/a.png"/></svg>)h",
      R"h(<svg><foreignObject><img src="https://x.example/a.png"></foreignObject></svg>)h",
      R"h(<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></mglyph></table></mtext></math>)h",
      R"h(<math href="javascript:alert(1)">x</math>)h",
      R"h(<iframe src="https://x.example/"></iframe><object data="x"></object><embed src="x">)h",
      R"h(<link rel="stylesheet" href="https://x.example/a.css"><meta http-equiv="refresh" content="0;url=https://x.example/">)h",
      R"h(<video poster="https://x.example/p.png"></video><audio src="https://x.example/a.mp3"></audio>)h",
      R"h(<table background="https://x.example/bg.png"><tr><td background="https://x.example/td.png">t</td></tr></table>)h",
      R"h(<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>)h",
      R"h(<template><img src="https://x.example/t.png"></template>)h",
      R"h(<xmp><img src=x onerror=alert(1)></xmp>)h",
      R"h(<textarea><img src=x onerror=alert(1)></textarea>)h",
      R"h(<p title="&lt;img src=x onerror=alert(1)&gt;">t</p>)h",
      R"h(<!--<img src="https://x.example/in-comment.png">--><p>t</p>)h",
      R"h(<blockquote><img src="https://x.example/in-quote.png" onerror="x()"></blockquote>)h",
      R"h(<p>ok</p><div class="gmail_quote"><img src=https://x.example/unquoted-in-quote.png></div>)h",
      R"h(<a href="https://x.example/" target="_blank" ping="https://x.example/ping">x</a>)h",
      R"h(<img src="cid:x" style="content: url(https://x.example/c.png)">)h",
      R"h(<p style="background:url(&#104;ttps://x.example/e.png)">t</p>)h",
      deep,
      huge_attr,
  };
  for (const auto& input : hostile) {
    auto cleaned = clean::clean_html_body(input);
    ASSERT_TRUE(cleaned.html.has_value());
    // Failure messages carry the first 200 bytes at most, because two of the inputs are very
    // large.
    const std::string shown = input.size() > 200 ? input.substr(0, 200) + "…" : input;
    EXPECT_EQ(clean::unsafe_reason(*cleaned.html), std::nullopt) << shown << "\n=> " << cleaned.html->substr(0, 400);
    // The hidden quote is HTML as well and needs the same check. Looking at the shown body alone
    // would miss an image that was moved there.
    if (cleaned.hidden.quote) {
      EXPECT_EQ(clean::unsafe_reason(*cleaned.hidden.quote), std::nullopt) << shown;
    }
    // The text is read during the walk; it must be what the text reading of the result gives.
    EXPECT_EQ(cleaned.text, util::html_to_text(*cleaned.html)) << shown;
    // The sanitiser can also be called without the quote splitting, so it has to hold on its own.
    const std::string direct = clean::sanitize_html(input);
    EXPECT_EQ(clean::unsafe_reason(direct), std::nullopt) << shown << "\n=> " << direct.substr(0, 400);
  }
}

// Every way of writing a remote image ends up as the placeholder that remembers the address.
TEST(CleanHtmlTest, RemoteImagesAreBlockedWhateverTheSpelling) {
  // The second value is the address the placeholder must remember. A source that starts with // is
  // completed with https:, and surrounding spaces are cut, but the capitals in HTTPS are kept.
  const std::pair<std::string, std::string> cases[] = {
      {R"h(<img src=https://x.example/u.png>)h", "https://x.example/u.png"},
      {R"h(<img src="&#104;ttps://x.example/e.png">)h", "https://x.example/e.png"},
      {R"h(<img src="//x.example/p.png">)h", "https://x.example/p.png"},
      {R"h(<img src=" HTTPS://x.example/upper.png ">)h", "HTTPS://x.example/upper.png"},
      {R"h(<div class="gmail_quote"><img src=https://x.example/q.png></div>)h", "https://x.example/q.png"},
  };
  for (const auto& [input, remote] : cases) {
    auto cleaned = clean::clean_html_body(input);
    // The gmail_quote case has its image in the hidden part, so both parts are searched together.
    std::string all = *cleaned.html + cleaned.hidden.quote.value_or("");
    EXPECT_THAT(all, HasSubstr("data-remote-src=\"" + remote + "\" data-blocked=\"1\"")) << input;
    EXPECT_THAT(all, HasSubstr("src=\"" + kGif + "\"")) << input;
  }
  // An embedded image loads nothing from outside and keeps its source. The same address in a link
  // is refused, so the data scheme depends on where it stands.
  EXPECT_THAT(*clean::clean_html_body(R"h(<img src="data:image/png;base64,AAAA">)h").html,
              HasSubstr(R"h(src="data:image/png;base64,AAAA")h"));
  EXPECT_THAT(clean::sanitize_html(R"h(<a href="data:image/png;base64,AAAA">x</a>)h"), Not(HasSubstr("href")));
}

// A plain-text body takes a direct route instead of the HTML parser; whatever the text holds, the
// result must be the one the parser gives for the escaped text.
TEST(CleanHtmlTest, PlainTextRouteMatchesTheParser) {
  // The inputs are chosen where a hand-written route could part from a parser: line endings,
  // entities that must stay literal text, control characters, broken UTF-8 and tags meant as
  // words. The string with a NUL is given its length, since a plain literal would end at the NUL.
  const std::vector<std::string> texts = {
      "",
      "   \n\n  ",
      "Hi,\r\n\r\nthe numbers <b>look</b> right & \"fine\" 'ok'\r\n--\r\nAnna",
      "Привет,\nвстреча в пятницу.\n\n> цитата\n",
      "entities as text: &lt; &amp;nbsp; &#39; &quot; &apos; &nbsp;x",
      "no\u00a0break\u00a0spaces and \u2028 line separator, \ufeff byte order mark, emoji \U0001F600",
      "tab\tform feed\f and a lone \r carriage return",
      std::string("nul \0 inside", 13),
      "controls \x01 \x08 \x0b \x0e \x1f \x7f and C1 \u0085 \u009f",
      "noncharacters \ufdd0 \ufdef \ufffe \uffff \U0001FFFE",
      "broken UTF-8 \xff \xd0 end \xe2\x82",
      "surrogate \xed\xa0\x80 overlong \xc0\xaf",
      "<br>literal tags</body></html><script>x</script>",
      std::string(1000, '\n'),
      std::string(300 * 1024, 'a') + "\n<b>",
  };
  for (const auto& text : texts) {
    const std::string shown = text.substr(0, 60);
    const auto direct = clean::clean_plain_text_as_html(text);
    // The slower route: the text is escaped into HTML and then parsed. It is the reference, so a
    // change to either route has to be matched in the other.
    const auto parsed = clean::clean_html_body(clean::plain_text_to_html(text));
    EXPECT_EQ(direct.html, parsed.html) << shown;
    EXPECT_EQ(direct.text, parsed.text) << shown;
    EXPECT_EQ(direct.hidden, parsed.hidden) << shown;
    // Equality between the routes would not show an error common to both, so the text is also
    // checked against the direct route's own HTML.
    EXPECT_EQ(direct.text, util::html_to_text(*direct.html)) << shown;
  }
}

// Escapes are read before the url()/@import rules; only what is still unsafe once read goes.
TEST(CleanHtmlTest, CssEscapesAreReadNotDropped) {
  struct Case {
    std::string html;
    std::string kept;     // in the cleaned HTML
    std::string dropped;  // not in it
  };
  // In the third case \72 is the letter r, so u\72l reads as url and only that value is replaced,
  // with the color kept. The fourth case holds an escaped backslash: \5c and the space ending it
  // become one backslash, giving \75rl(x), which is an escape again. A value that still has one
  // after reading loses the whole style attribute, harmless color included.
  const Case cases[] = {
      {R"h(<p style="font-family: \5FAE\8F6F\96C5\9ED1; color: red">t</p>)h", "font-family: 微软雅黑; color: red", "\\"},
      {R"h(<p style="font-family: 'Segoe\ UI'">t</p>)h", "font-family: 'Segoe UI'", "\\"},
      {R"h(<p style="background: u\72l(https://x.example/a.png); color: red">t</p>)h", "background: none; color: red",
       "x.example"},
      {R"h(<p style="color: red; background: \5c 75rl(x)">t</p>)h", "<p>t</p>", "style"},
      {R"h(<style>.a { font-family: "\5B8B\4F53"; }</style><p class="a">t</p>)h", R"h(.a { font-family: "宋体"; })h",
       "\\"},
      {R"h(<style>@\69mport "https://x.example/a.css"; p { color: red }</style><p>t</p>)h", "p { color: red }",
       "x.example"},
      {R"h(<style>p { background: \75\72\6c(https://x.example/b.png) }</style><p>t</p>)h", "background: none",
       "x.example"},
  };
  for (const auto& c : cases) {
    auto cleaned = clean::clean_html_body(c.html);
    ASSERT_TRUE(cleaned.html.has_value());
    EXPECT_THAT(*cleaned.html, HasSubstr(c.kept)) << c.html;
    EXPECT_THAT(*cleaned.html, Not(HasSubstr(c.dropped))) << c.html;
    EXPECT_EQ(clean::unsafe_reason(*cleaned.html), std::nullopt) << c.html;
  }
}

// The nesting cap counts the tree the HTML5 parser builds: elements it closes by itself (an open
// <p> before the next <p>, a cell before the next cell) do not add to the depth.
TEST(CleanHtmlTest, NestingCapCountsTheRealTree) {
  std::string paragraphs;
  // The paragraphs are never closed. Counting opening tags would make this 450 levels deep, while
  // the tree has them side by side.
  for (int i = 0; i < 450; ++i) paragraphs += "<p>paragraph " + std::to_string(i) + "\n";
  paragraphs += R"(<a href="https://example.org/">the link</a>)";
  const std::string cleaned_paragraphs = clean::sanitize_html(paragraphs);
  // The link comes last, so it would be the first to lose its markup if depth were counted
  // wrongly.
  EXPECT_THAT(cleaned_paragraphs, HasSubstr(R"(<a href="https://example.org/" rel="noopener noreferrer">the link</a>)"));

  // 500 open cells in 100 open rows: far too deep by tag count, a few levels deep in the tree.
  std::string table = "<table>";
  for (int row = 0; row < 100; ++row) {
    table += "<tr>";
    for (int cell = 0; cell < 5; ++cell) table += "<td>r" + std::to_string(row) + "c" + std::to_string(cell);
  }
  table += "</table>";
  const std::string cleaned_table = clean::sanitize_html(table);
  for (int row = 0; row < 100; row += 33)
    for (int cell = 0; cell < 5; ++cell)
      EXPECT_THAT(cleaned_table, HasSubstr("<td>r" + std::to_string(row) + "c" + std::to_string(cell) + "</td>"));
  // Cells dropped at the cap would leave their texts run together, as in this string.
  EXPECT_THAT(cleaned_table, Not(HasSubstr("r99c3r99c4")));

  std::string nested;
  for (int i = 0; i < 1000; ++i) nested += "<div>";
  nested += "deep";
  const std::string cleaned_nested = clean::sanitize_html(nested);
  EXPECT_THAT(cleaned_nested, HasSubstr("deep"));
  // An empty div pair takes 11 characters. The bound allows 400 levels and 100 characters to
  // spare, or 4500, while 1000 kept levels would need 11,000. The innermost text has to survive
  // although its wrappers do not.
  EXPECT_LT(cleaned_nested.size(), 400 * 11 + 100);  // at most the cap's worth of <div></div>
}

TEST(CleanHtmlTest, AttributesPastTheCapAreCut) {
  // The title comes before the 300 filler attributes and the class after them. Class is an
  // attribute the cleaner otherwise lets through, so its absence shows the cut. The filler names
  // are missing from the output as well, wherever they stand.
  std::string many = R"(<p title="first")";
  for (int i = 0; i < 300; ++i) many += " data-a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  many += R"( class="late">text stays</p>)";
  const std::string cleaned = clean::sanitize_html(many);
  EXPECT_EQ(cleaned, R"(<p title="first">text stays</p>)");
  // A quoted '>' inside a value does not end the tag early.
  EXPECT_EQ(clean::sanitize_html(R"(<p title="a > b">x</p>)"), R"(<p title="a &gt; b">x</p>)");
}

// Past the size a tree is built for, the letter shows as its text, as a plain-text letter does:
// the words, references decoded, a blank line between paragraphs, no markup and no HTML kept.
// (Texts of megabytes: each check names what it looked for, not the text.)
TEST(CleanHtmlTest, HtmlTooLargeForATreeIsShownAsItsText) {
  std::string html = "<style>p { color: red }</style>";
  // Grows the letter past 9 MiB. A row is about 75 bytes, which makes some 125,000 rows, so row
  // 100000 looked for below does exist.
  for (int i = 0; html.size() <= (9u << 20); ++i)
    html += "<p>Row " + std::to_string(i) + " <b>a&amp;b</b><img src=\"https://t.example/p.gif\"> x&lt;y</p>\r\n";
  html += "<p>Last&nbsp;row</p><blockquote>quoted <b>history</b></blockquote>";
  const clean::CleanedBody cleaned = clean::clean_html_body(html);
  // Stops the test here if there is no text, because the optional is dereferenced below.
  ASSERT_TRUE(cleaned.text);
  EXPECT_FALSE(cleaned.html);
  auto has = [](const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; };
  const std::string& text = *cleaned.text;
  for (std::string_view kept : {"Row 0 a&b x<y\n\nRow 1 a&b x<y\n\n", "\nRow 100000 a&b x<y\n", "\nLast row"})
    EXPECT_TRUE(has(text, kept)) << kept;
  // The style rules and the quoted history must not turn up as words, and the no-break space of
  // the last row must have become an ordinary space.
  for (std::string_view gone : {"color", "quoted", "<b>", "<p>", "<img", "t.example", "\u00a0"})
    EXPECT_FALSE(has(text, gone)) << gone;
  // Even without a tree the quote is found and kept aside with its markup.
  EXPECT_EQ(cleaned.hidden.quote, "<blockquote>quoted <b>history</b></blockquote>");

  // The same through the parse: the letter's text, and no HTML body.
  const std::string raw = "From: a@example.org\r\nSubject: big\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html;
  auto parsed = mime::parse_message(raw, std::nullopt);
  ASSERT_TRUE(parsed.ok());
  // The parser must pass on the missing HTML as missing. An empty string there would be a present
  // but blank body.
  EXPECT_FALSE(parsed->body_html);
  EXPECT_EQ(parsed->body_text, text);
}

TEST(CleanHtmlTest, StyleUrlFilter) {
  // The function name is matched in any case and with spaces around the bracket, and both
  // occurrences are replaced, not just the first.
  EXPECT_EQ(clean::style_url_filter("p", "style", "a: Url ( x ); b: url(y)"), "a: none; b: none");
  // The same value in another attribute is plain text and passes unchanged.
  EXPECT_EQ(clean::style_url_filter("p", "title", "url(x)"), "url(x)");
  EXPECT_EQ(clean::style_url_filter("p", "style", "color: red"), "color: red");
}

}  // namespace
}  // namespace wrenpost
