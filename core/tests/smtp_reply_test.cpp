/*
 * Bytes from a server go through ReplyParser, where feed adds a piece and next gives a complete
 * reply, an empty result while more bytes are needed, or an error. The first tests check that the
 * result does not depend on how the bytes were cut and that malformed or endless input is refused.
 * The others start from ready Reply values and check the displayed text and what parse_ehlo reads
 * from the server's keywords.
 */
#include <gtest/gtest.h>

#include "smtp/reply.h"

namespace wrenpost::smtp {
namespace {

// One piece can complete several replies, so next is drained after each feed: with a chunk of 1000
// all four replies of the test below come out after a single feed.
std::vector<Reply> parse_all(std::string_view bytes, std::size_t chunk) {
  ReplyParser parser;
  std::vector<Reply> out;
  for (std::size_t i = 0; i < bytes.size(); i += chunk) {
    parser.feed(bytes.substr(i, chunk));
    while (true) {
      auto r = parser.next();
      EXPECT_TRUE(r.ok()) << r.error().full_text();
      // The error is tested first because only a good result may be dereferenced; the empty
      // optional then means that the next chunk is needed.
      if (!r.ok() || !*r) break;
      out.push_back(std::move(**r));
    }
  }
  return out;
}

TEST(SmtpReplyTest, MultiLineRepliesParseTheSameAtAnySplit) {
  // Seven lines make four replies: one line, four joined by hyphens, a bare code with neither
  // separator nor text, and one that ends in LF alone.
  const std::string wire =
      "220 smtp.test ESMTP ready\r\n"
      "250-smtp.test greets you\r\n250-PIPELINING\r\n250-SIZE 26214400\r\n250 AUTH PLAIN LOGIN\r\n"
      "354\r\n"
      "535 5.7.8 Authentication credentials invalid\n";
  // A chunk of 1 also cuts between CR and LF and inside the code.
  for (std::size_t chunk : {1u, 2u, 7u, 1000u}) {
    auto replies = parse_all(wire, chunk);
    ASSERT_EQ(replies.size(), 4u) << chunk;
    EXPECT_EQ(replies[0].code, 220);
    EXPECT_EQ(replies[1].code, 250);
    EXPECT_EQ(replies[1].lines.size(), 4u);
    EXPECT_EQ(replies[1].lines[3], "AUTH PLAIN LOGIN");
    EXPECT_EQ(replies[2].code, 354);
    EXPECT_EQ(replies[2].lines, std::vector<std::string>{""});
    EXPECT_TRUE(replies[3].permanent());
    EXPECT_EQ(replies[3].text(), "5.7.8 Authentication credentials invalid");
  }
}

TEST(SmtpReplyTest, MalformedAndOversizedRepliesAreRefused) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  // A code has three digits, then a space, a hyphen or the line end, and lies from 200 to 599, so
  // 199 and 600 fall just outside. The run of twos has no line end: the length limit must also
  // hold for a line still being received.
  const Case cases[] = {
      {"hello\r\n", "неразборчивый ответ SMTP"},
      {"25\r\n", "неразборчивый ответ SMTP"},
      {"2500 x\r\n", "неразборчивый ответ SMTP"},
      {"-50 x\r\n", "неразборчивый ответ SMTP"},
      {"199 x\r\n", "неразборчивый ответ SMTP"},
      {"600 x\r\n", "неразборчивый ответ SMTP"},
      {"250-a\r\n550 b\r\n", "разные коды в одном ответе SMTP"},
      {std::string(kMaxReplyLine + 10, '2'), "строка ответа SMTP слишком длинная"},
      {"250 " + std::string(kMaxReplyLine, 'x') + "\r\n", "строка ответа SMTP слишком длинная"},
  };
  for (const auto& c : cases) {
    ReplyParser parser;
    parser.feed(c.bytes);
    auto r = parser.next();
    ASSERT_FALSE(r.ok()) << c.bytes.substr(0, 20);
    EXPECT_EQ(r.error().display(), c.error);
  }
  ReplyParser endless;
  std::string many;
  // The loop runs kMaxReplyLines + 1 times and each line announces another, so the refusal has to
  // come without a closing line.
  for (std::size_t i = 0; i <= kMaxReplyLines; ++i) many += "250-x\r\n";
  endless.feed(many);
  auto r = endless.next();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "слишком много строк в ответе SMTP");
}

TEST(SmtpReplyTest, TextHidesControlCharacters) {
  // Lines are joined with a space and each control character becomes one space, so the escape byte
  // leaves "no [31m such" and the final 0x7f leaves a trailing space.
  Reply r{550, {"no\x1b[31m such", "user\x7f"}};
  EXPECT_EQ(r.text(), "no [31m such user ");
}

TEST(SmtpReplyTest, EhloKeywordsIncludingOldAuthForm) {
  // Keywords match in any letter case. Both AUTH lines feed one list, in upper case and in order
  // of first appearance, so the second PLAIN adds nothing.
  Reply r{250,
          {"smtp.test Hello", "PIPELINING", "size 1000", "AUTH=LOGIN PLAIN", "auth plain xoauth2 CRAM-MD5",
           "STARTTLS", "8BITMIME", "SMTPUTF8"}};
  EhloInfo info = parse_ehlo(r);
  EXPECT_TRUE(info.starttls);
  EXPECT_TRUE(info.pipelining);
  EXPECT_TRUE(info.smtputf8);
  EXPECT_TRUE(info.eightbitmime);
  EXPECT_EQ(info.size_limit, 1000u);
  EXPECT_EQ(info.auth_mechanisms, (std::vector<std::string>{"LOGIN", "PLAIN", "XOAUTH2", "CRAM-MD5"}));
  EXPECT_TRUE(info.offers_auth("xoauth2"));

  // Keywords without arguments are accepted: AUTH adds no mechanism and SIZE leaves the limit at
  // 0.
  EhloInfo bare = parse_ehlo(Reply{250, {"only a name", "AUTH", "SIZE"}});
  EXPECT_FALSE(bare.starttls);
  EXPECT_TRUE(bare.auth_mechanisms.empty());
  EXPECT_EQ(bare.size_limit, 0u);
  // The greeting line is the server's name, never a keyword.
  EXPECT_FALSE(parse_ehlo(Reply{250, {"STARTTLS"}}).starttls);
}

}  // namespace
}  // namespace wrenpost::smtp
