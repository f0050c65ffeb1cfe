/*
 * The opening characters of a login secret decide whether it is a password or a token, the bare
 * token is then cut out of the form it was given in, and the SASL strings are built from user and
 * secret.
 */
#include <gtest/gtest.h>

#include "smtp/secret.h"

namespace wrenpost::smtp {
namespace {

TEST(SmtpSecretTest, TokenPrefixesDecideTheKind) {
  struct Case {
    std::string secret;
    SecretKind kind;
  };
  // Prefixes match exactly and in full: lower-case "xoauth2 abc", "XOAUTH2" without its space and
  // "y0" without the underscore all count as passwords.
  const Case cases[] = {
      {"XOAUTH2 abc", SecretKind::token},   {"ya29.a0Af", SecretKind::token},
      {"1//0gabc", SecretKind::token},      {"y0_AgAAAA", SecretKind::token},
      {"xoauth2 abc", SecretKind::password}, {"XOAUTH2", SecretKind::password},
      {"ya29", SecretKind::password},       {"y0", SecretKind::password},
      {"", SecretKind::password},           {"user=a@b\x01" "auth=Bearer t\x01\x01", SecretKind::password},
      {"hunter2", SecretKind::password},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_secret(c.secret), c.kind) << c.secret;
}

TEST(SmtpSecretTest, BearerTokenOfEachForm) {
  EXPECT_EQ(bearer_token_of("XOAUTH2    tok-1  "), "tok-1");
  // The token ends at the first space or \x01 after "auth=Bearer ", so a second space ends it at
  // once and leaves it empty.
  EXPECT_EQ(bearer_token_of("user=a@b\x01" "auth=Bearer  tok-2\x01\x01"), "");
  EXPECT_EQ(bearer_token_of("user=a@b\x01" "auth=Bearer tok-2\x01\x01"), "tok-2");
  EXPECT_EQ(bearer_token_of("x auth=Bearer tok-3 rest"), "tok-3");
  EXPECT_EQ(bearer_token_of(" ya29.raw "), " ya29.raw ");
}

TEST(SmtpSecretTest, SaslStrings) {
  // The count 7 covers both zero bytes; without it the leading one would make the expected string
  // empty.
  EXPECT_EQ(sasl_plain("bob", "pw"), std::string("\0bob\0pw", 7));
  EXPECT_EQ(sasl_xoauth2("bob@x", "tok-bob"), "user=bob@x\x01" "auth=Bearer tok-bob\x01\x01");
}

}  // namespace
}  // namespace wrenpost::smtp
