// Modified UTF-7 folder names.
#include <gtest/gtest.h>

#include "imapclient/mutf7.h"

namespace wrenpost::imapclient {
namespace {

// Checks each pair in both directions. A plain '&' is written "&-", and text outside ASCII goes
// out as Base64 of its UTF-16 units with ',' in place of '/': U+1F600 becomes D83D DE00, hence
// "2D3eAA".
TEST(ModifiedUtf7, RoundTrips) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"INBOX", "INBOX"},
      {"Проекты", "&BB8EQAQ+BDUEOgRCBEs-"},
      {"Отправленные", "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"},
      {"Tom & Jerry", "Tom &- Jerry"},
      {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"a😀b", "a&2D3eAA-b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_modified_utf7(c.text).value_or("error"), c.encoded);
    EXPECT_EQ(decode_modified_utf7(c.encoded).value_or("error"), c.text);
  }
}

TEST(ModifiedUtf7, MalformedNamesAreErrors) {
  // The first five, in order: no closing '-', three bytes where UTF-16 needs an even count, a
  // plain 'a' needlessly encoded, a lone high surrogate, a lone low surrogate.
  for (const char* bad : {"&BB8", "&BB8E-", "&AGE-", "&2D0-", "&3gA-", "&B*8-", "a\x01" "b", "&BB8EQAQ/-"}) {
    EXPECT_FALSE(decode_modified_utf7(bad).ok()) << bad;
  }
  EXPECT_FALSE(encode_modified_utf7("\xff").ok());
  EXPECT_FALSE(encode_modified_utf7("\xd0").ok());
  EXPECT_FALSE(encode_modified_utf7("\xed\xa0\x80").ok());  // an encoded surrogate
}

}  // namespace
}  // namespace wrenpost::imapclient
