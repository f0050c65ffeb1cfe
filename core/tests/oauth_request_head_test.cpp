/*
 * Checks parse_request_head on raw byte strings, without a socket. The first test maps whole
 * inputs to a status, the second looks at how a complete head is split and where it ends, and the
 * third builds inputs that exceed one size limit at a time.
 */
#include <gtest/gtest.h>

#include "oauth/request_head.h"

namespace wrenpost::oauth {
namespace {

TEST(RequestHeadTest, StatusForEachShapeOfInput) {
  struct Case {
    std::string bytes;
    HeadStatus status;
  };
  // The case with a NUL byte passes its length, 19, because a string built from a plain literal
  // would stop at the NUL and drop the rest of the request.
  const Case cases[] = {
      {"GET /?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", HeadStatus::complete},
      {"GET / HTTP/1.1\nHost: x\n\n", HeadStatus::complete},         // bare line feeds
      {"\r\nGET / HTTP/1.1\r\n\r\n", HeadStatus::complete},          // leading empty line
      {"GET /\r\n", HeadStatus::complete},                           // no version, no headers
      {"GET /?code=1 HTTP/1.1\r\nHost: x\r\n", HeadStatus::incomplete},  // headers not ended
      {"GET /?code=1 HTT", HeadStatus::incomplete},
      {"", HeadStatus::incomplete},
      {"GET\r\n\r\n", HeadStatus::malformed},                        // no target
      {"GET / HTTP/1.1 extra\r\n\r\n", HeadStatus::malformed},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", HeadStatus::malformed},
      {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", HeadStatus::malformed},
      {std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), HeadStatus::malformed},
      {"GET /" + std::string(9000, 'a'), HeadStatus::too_large},     // request line over 8 KiB, unended
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", HeadStatus::too_large},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_request_head(c.bytes).status, c.status) << c.bytes.substr(0, 60);
}

TEST(RequestHeadTest, SplitsTargetAndHeaders) {
  // The extra spaces around the Host value must be trimmed, and BODY follows the blank line so
  // that consumed has to stop exactly where the head ends.
  const std::string input = "GET /cb?code=x&state=y HTTP/1.1\r\nHost:  127.0.0.1:5 \r\nAccept: */*\r\n\r\nBODY";
  auto parsed = parse_request_head(input);
  ASSERT_EQ(parsed.status, HeadStatus::complete);
  EXPECT_EQ(parsed.head.method, "GET");
  EXPECT_EQ(parsed.head.path(), "/cb");
  EXPECT_EQ(parsed.head.query(), "code=x&state=y");
  EXPECT_EQ(parsed.head.version, "HTTP/1.1");
  ASSERT_EQ(parsed.head.headers.size(), 2u);
  EXPECT_EQ(parsed.head.headers[0].second, "127.0.0.1:5");
  EXPECT_EQ(parsed.consumed, input.find("BODY"));
  auto no_query = parse_request_head("GET /favicon.ico HTTP/1.1\r\n\r\n");
  EXPECT_EQ(no_query.head.path(), "/favicon.ico");
  EXPECT_EQ(no_query.head.query(), "");
}

TEST(RequestHeadTest, BoundsTheWholeHead) {
  std::string many = "GET / HTTP/1.1\r\n";
  // 200 lines of 8 bytes are only 1600 bytes, far below the byte limit, so the line count alone
  // decides.
  for (int i = 0; i < 200; ++i) many += "X-H: v\r\n";
  many += "\r\n";
  EXPECT_EQ(parse_request_head(many).status, HeadStatus::too_large);  // over 100 header lines

  std::string big = "GET / HTTP/1.1\r\n";
  // Each line is 4007 bytes, under the 8 KiB used above for a request line, and ten lines are few;
  // only the sum, about 40,000 bytes, is too much.
  for (int i = 0; i < 10; ++i) big += "X-H: " + std::string(4000, 'v') + "\r\n";
  EXPECT_EQ(parse_request_head(big).status, HeadStatus::too_large);  // over 32 KiB in all, never ended
}

}  // namespace
}  // namespace wrenpost::oauth
