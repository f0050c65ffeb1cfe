#include <gtest/gtest.h>

#include "oauth/form.h"

namespace wrenpost::oauth {
namespace {

TEST(EncodeFormTest, EncodesBothSidesOfEveryFieldInOrder) {
  EXPECT_EQ(encode_form({{"a b", "c/d"}, {"x", ""}}), "a%20b=c%2Fd&x=");
}

TEST(ParseQueryTest, DecodesValuesAsTheBrowserSendsThem) {
  struct Case {
    const char* query;
    const char* key;
    const char* value;  // nullptr: key absent
  };
  const Case cases[] = {
      {"code=a+b", "code", "a b"},
      {"code=4%2F0A", "code", "4/0A"},
      {"code=x%zzy", "code", "x?y"},        // "%" and two non-hex characters: "?"
      {"code=ab%4", "code", "ab%4"},        // too short to decode: kept
      {"code=ab%", "code", "ab%"},
      {"code=%D0%B6", "code", "ж"},
      {"code=%FFa", "code", "\xEF\xBF\xBD" "a"},  // broken UTF-8 becomes U+FFFD
      {"flag&code=1", "flag", nullptr},     // a piece without "=" is skipped
      {"code=1&code=2", "code", "2"},       // the later piece wins
      {"a%20b=1", "a%20b", "1"},            // names are not decoded
      {"code=a=b", "code", "a=b"},
      {"", "code", nullptr},
  };
  for (const auto& c : cases) {
    auto q = parse_query(c.query);
    auto it = q.find(c.key);
    if (!c.value) {
      EXPECT_EQ(it, q.end()) << c.query;
    } else {
      ASSERT_NE(it, q.end()) << c.query;
      EXPECT_EQ(it->second, c.value) << c.query;
    }
  }
}

}  // namespace
}  // namespace wrenpost::oauth
