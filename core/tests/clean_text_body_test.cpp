/*
 * Checks how a mail body is divided into visible text, signature and quoted reply, and how an HTML
 * body competes with its plain-text alternative. Plain strings go through split_text_body, whose
 * result carries the visible text plus a hidden part with the signature, the quote and a count of
 * removed bytes. split_hidden_parts takes both forms as optionals and decides which one supplies
 * the text. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clean/text_body.h"

namespace wrenpost {
namespace {

// Puts the newline before each part but the first, so the result has no trailing newline and an
// empty list gives an empty string.
std::string lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
  return out;
}

std::string numbered(int from, int count) {
  std::vector<std::string> parts;
  for (int i = 0; i < count; ++i) parts.push_back("line " + std::to_string(from + i));
  return lines(parts);
}

TEST(CleanTextBodyTest, QuoteAndSignatureTable) {
  struct Case {
    const char* what;
    std::string text;
    // nullopt means there is no such part, which is not the same as an empty string: blank input
    // must give nullopt here.
    std::optional<std::string> visible;
    std::optional<std::string> signature;
    std::optional<std::string> quote;
  };
  // The distance limits are tested on both sides. "--" followed by 11 lines is the 12th line from
  // the end, counting itself, and starts a signature; followed by 12 lines it is the 13th and
  // stays visible. With a quote, the distance runs from the sign-off down to the quote line
  // instead.
  const std::vector<Case> cases = {
      {"blank", " \n\t\u00a0", std::nullopt, std::nullopt, std::nullopt},
      {"quote mark", "one\ntwo\n> three", "one\ntwo", std::nullopt, "> three"},
      {"quote in first lines stays", "> three\none\ntwo", "> three\none\ntwo", std::nullopt, std::nullopt},
      {"indented quote mark", "a\nb\n   > q", "a\nb", std::nullopt, "> q"},
      {"wrote header", "a\nb\nOn Mon, 1 Jan 2024, Bob <b@x> wrote:\n> q", "a\nb", std::nullopt,
       "On Mon, 1 Jan 2024, Bob <b@x> wrote:\n> q"},
      {"russian wrote header", "a\nb\nВ понедельник Иван написал:\nстарое", "a\nb", std::nullopt,
       "В понедельник Иван написал:\nстарое"},
      {"weekday header", "a\nb\nпн, 1 янв. 2024 г. в 10:00, Иван <i@x.ru>:\nстарое", "a\nb", std::nullopt,
       "пн, 1 янв. 2024 г. в 10:00, Иван <i@x.ru>:\nстарое"},
      {"original message", "a\nb\n----- Original Message -----\nold", "a\nb", std::nullopt,
       "----- Original Message -----\nold"},
      {"from header", "a\nb\nFrom: Bob\nold", "a\nb", std::nullopt, "From: Bob\nold"},
      {"from header too long", "a\nb\nFrom: " + std::string(201, 'x'), "a\nb\nFrom: " + std::string(201, 'x'),
       std::nullopt, std::nullopt},
      {"dash signature", "one\ntwo\n--\nAnna\nTel: +7 495 123-45-67", "one\ntwo", "--\nAnna\nTel: +7 495 123-45-67",
       std::nullopt},
      {"sign-off with nbsp", "one\ntwo\nС\u00a0уважением,\u00a0\nАнна", "one\ntwo", "С\u00a0уважением,\nАнна",
       std::nullopt},
      {"sign-off followed by text is no sign-off", "one\ntwo\nBest regards to your team\nx",
       "one\ntwo\nBest regards to your team\nx", std::nullopt, std::nullopt},
      {"best regards comma", "one\ntwo\nBest regards,\nA", "one\ntwo", "Best regards,\nA", std::nullopt},
      {"mobile footer", "one\ntwo\nОтправлено с iPhone", "one\ntwo", "Отправлено с iPhone", std::nullopt},
      {"blank visible part", "\n\n> q", "\n\n> q", std::nullopt, "> q"},
      {"dashes 12 lines above the end", "a\nb\n--\n" + numbered(0, 11), "a\nb", "--\n" + numbered(0, 11),
       std::nullopt},
      {"dashes 13 lines above the end", "a\nb\n--\n" + numbered(0, 12), "a\nb\n--\n" + numbered(0, 12),
       std::nullopt, std::nullopt},
      {"sign-off 12 above the quote", "a\nb\nRegards\n" + numbered(0, 11) + "\n> q", "a\nb",
       "Regards\n" + numbered(0, 11), "> q"},
      {"sign-off 13 above the quote", "a\nb\nRegards\n" + numbered(0, 12) + "\n> q",
       "a\nb\nRegards\n" + numbered(0, 12), std::nullopt, "> q"},
  };
  for (const auto& c : cases) {
    clean::CleanedBody body = clean::split_text_body(c.text);
    EXPECT_EQ(body.text, c.visible) << c.what;
    EXPECT_EQ(body.hidden.signature, c.signature) << c.what;
    EXPECT_EQ(body.hidden.quote, c.quote) << c.what;
    EXPECT_FALSE(body.html.has_value()) << c.what;
  }
}

TEST(CleanTextBodyTest, NoiseCountsRemovedBytes) {
  // The count is in bytes and includes the newline before the quote: 1 for the newline, 2 for "> "
  // and 6 for three Cyrillic letters in UTF-8 make 9.
  EXPECT_EQ(clean::split_text_body("one\ntwo\n> три").hidden.noise_removed, std::string("\n> три").size());
  // A quote is reported for this input, but the whole text stays visible, so nothing counts as
  // removed.
  EXPECT_EQ(clean::split_text_body("\n\n> q").hidden.noise_removed, 0u);
  EXPECT_EQ(clean::split_text_body("").hidden.noise_removed, 0u);
}

TEST(CleanTextBodyTest, HtmlOrTextChoice) {
  const std::string image_only = "<p><img src=\"cid:x\"></p>";
  // HTML whose text is empty but which shows an image: the plain text wins when there is one.
  auto with_text = clean::split_hidden_parts(image_only, std::string("hello"));
  EXPECT_EQ(with_text.text, "hello");
  EXPECT_FALSE(with_text.html.has_value());
  auto html_only = clean::split_hidden_parts(image_only, std::nullopt);
  // The text is present but empty, unlike the nullopt of a blank plain body, because the image
  // keeps the HTML worth showing.
  EXPECT_EQ(html_only.text, "");
  EXPECT_EQ(html_only.html, "<p><img src=\"cid:x\"></p>");
  // Only a style sheet: discarded.
  auto style_only = clean::split_hidden_parts(std::string("<style>p{color:red}</style>"), std::string("plain"));
  EXPECT_EQ(style_only.text, "plain");
  EXPECT_FALSE(style_only.html.has_value());
  // A body that opens with a quote container and no plain text: the empty result.
  EXPECT_EQ(clean::split_hidden_parts(std::string("<blockquote>old</blockquote>"), std::nullopt), clean::CleanedBody{});
  EXPECT_EQ(clean::split_hidden_parts(std::nullopt, std::nullopt), clean::CleanedBody{});
  // Visible HTML text wins over the plain text.
  auto both = clean::split_hidden_parts(std::string("<p>rich</p>"), std::string("plain"));
  EXPECT_EQ(both.text, "rich");
  EXPECT_EQ(both.html, "<p>rich</p>");
}

}  // namespace
}  // namespace wrenpost
