/*
 * Checks the text encoders and the clock formatting with fixed input and output pairs, and with
 * shape patterns where the result is random or depends on the time. The Base64 cases go both ways,
 * so encoder and decoder are held to the same strict form. No test shares state with another, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <regex>

#include "util/clock.h"
#include "util/encoding.h"
#include "util/percent_encoding.h"

namespace wrenpost::util {
namespace {

TEST(Base64Test, RoundTripsAndRefusesLooseForms) {
  struct Case {
    std::string plain, encoded;
  };
  // The inputs cover one, two and three bytes in the last group, so both padding lengths and none
  // occur. The bytes 0xff 0xfe split into the six-bit values 63, 63 and 56, which gives "//4=".
  for (const Case& c : std::vector<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}}) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded.ok()) << c.encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
  }
  // Each form fails for its own reason: missing or short padding, white space, padding in the
  // wrong place, data after the padding, or "-" from the URL alphabet. In "Zh==" the last four
  // bits of "h" belong to no byte and are not zero, so accepting it would give "f" a second
  // spelling.
  for (std::string_view bad : {"Zg", "Zg=", "Zm9v\n", "Zm 9v", "Zh==", "Z===", "=Zg=", "Zg==Zg==", "Zm-v"})
    EXPECT_FALSE(base64_decode(bad).ok()) << bad;
}

TEST(PercentEncodeTest, EncodesEveryByteButUnreservedAndTheOnesAskedFor) {
  struct Case {
    std::string in;
    std::string_view also_plain;
    std::string out;
  };
  const Case cases[] = {
      {"abcXYZ019-._~", "", "abcXYZ019-._~"},
      {"4/0Ab", "", "4%2F0Ab"},
      {"a b", "", "a%20b"},
      {"http://127.0.0.1:5", "", "http%3A%2F%2F127.0.0.1%3A5"},
      {"ж", "", "%D0%B6"},
      {"+&=%", "", "%2B%26%3D%25"},
      {std::string("\0\xff", 2), "", "%00%FF"},
      // A file path in a "file:" URI: its slashes stay, what a URI would read otherwise does not.
      {"/tmp/a b/c?d#e%f/ж.db", "/", "/tmp/a%20b/c%3Fd%23e%25f/%D0%B6.db"},
      {"a/b:c", "/:", "a/b:c"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, c.also_plain), c.out) << c.in;
}

TEST(EncodingTest, HexValueOfEachDigitAndNoneForTheCharactersAroundThem) {
  // The refused characters include the direct neighbours of the three ranges: "/" and ":" around
  // the digits, "@" and "G", "`" and "g". '\xff' is negative where char is signed.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                        {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1},
                                        {' ', -1}, {'\0', -1}, {'\xff', -1}};
  for (const auto& [c, value] : cases) EXPECT_EQ(hex_value(c), value) << static_cast<int>(c);
}

TEST(EncodingTest, Sha256HexAndUuidShapes) {
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string a = random_uuid(), b = random_uuid();
  EXPECT_NE(a, b);
  // The fixed 4 is the UUID version, and 8, 9, a or b carries the variant bits.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << a;
}

TEST(ClockTest, Rfc3339Forms) {
  EXPECT_EQ(rfc3339_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_seconds(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(rfc3339_millis(1797416582123), "2026-12-16T10:23:02.123Z");
  // Times before 1970 must round down: -1 ms is second -1 plus 999 ms, not second 0 with a
  // negative fraction.
  EXPECT_EQ(rfc3339_millis(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_TRUE(std::regex_match(now_rfc3339_millis(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

}  // namespace
}  // namespace wrenpost::util
