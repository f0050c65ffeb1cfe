/*
 * Checks that redact blanks a secret however it is spelt in a text, and leaves the rest of the
 * text alone. The main test crosses a list of secrets with a table of spellings, puts each
 * spelling into a message and asks reveals whether the secret can still be read there. A second
 * test covers near misses and errors with a context.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "support/secret_leak.h"
#include "util/encoding.h"
#include "util/percent_encoding.h"
#include "util/redact.h"

namespace wrenpost::util {
namespace {

using wrenpost::testing::reveals;

struct SecretKindCase {
  const char* kind;
  std::string value;
};

// One of each kind the program sends, with the bytes that make spellings differ: spaces,
// "/", "%", control bytes and non-ASCII letters.
const std::vector<SecretKindCase>& secret_kinds() {
  // The XOAUTH2 literal is split after \x01 because the "a" of "auth" would otherwise be read as
  // one more hex digit.
  static const std::vector<SecretKindCase> kinds = {
      {"password", "hunter2 p@ss/wörd%41"},
      {"access token", "ya29.a0AfB_byC-xyz/1+q"},
      {"refresh token", "1//0gLx-abc_DEF~9"},
      {"XOAUTH2 string", "user=alice@example.org\x01" "auth=Bearer ya29.tok-en\x01\x01"},
      {"client secret", "GOCSPX-abc123~_.x"},
  };
  return kinds;
}

std::string lower_hex(std::string escaped) {
  // Expects the output of percent_encode, where two hex digits follow each "%". Letters outside
  // the escapes keep their case, since changing them would change the secret.
  for (std::size_t i = 0; i + 2 < escaped.size(); ++i) {
    if (escaped[i] != '%') continue;
    for (std::size_t k = i + 1; k <= i + 2; ++k) escaped[k] = static_cast<char>(std::tolower(escaped[k]));
  }
  return escaped;
}

// Without a "=", find gives npos and substr keeps the whole string.
std::string unpadded(std::string base64) { return base64.substr(0, base64.find('=')); }

// The secret inside a SASL PLAIN string whose user name puts its first byte at each of the three
// places in a group of three bytes.
std::string plain_line(const std::string& user, const std::string& secret) {
  // The NUL bytes are built by count because a literal "\0" would convert to an empty string. The
  // prefix is the user name plus two bytes, so "a", "ab" and "abc" give lengths 3, 4 and 5, and
  // the secret starts at offset 0, 1 and 2 of a group. Each offset yields different Base64 digits.
  return base64_encode(std::string(1, '\0') + user + std::string(1, '\0') + secret);
}

struct Spelling {
  const char* name;
  std::string (*spell)(const std::string& secret);
};

const Spelling kSpellings[] = {
    {"raw", [](const std::string& s) { return s; }},
    {"Base64", [](const std::string& s) { return base64_encode(s); }},
    {"Base64 unpadded", [](const std::string& s) { return unpadded(base64_encode(s)); }},
    {"inside Base64, offset 0", [](const std::string& s) { return plain_line("a", s); }},
    {"inside Base64, offset 1", [](const std::string& s) { return plain_line("ab", s); }},
    {"inside Base64, offset 2", [](const std::string& s) { return plain_line("abc", s); }},
    {"inside unpadded Base64, offset 1", [](const std::string& s) { return unpadded(plain_line("ab", s)); }},
    {"inside Base64 that goes on", [](const std::string& s) { return base64_encode("x" + s + "tail-bytes"); }},
    {"percent, upper case", [](const std::string& s) { return percent_encode(s); }},
    {"percent, lower case", [](const std::string& s) { return lower_hex(percent_encode(s)); }},
    {"percent, form", [](const std::string& s) {
       // Spaces are left plain here so that the next step can turn them into "+". A "+" in the
       // secret itself is already "%2b" by then, so the two cannot be confused.
       std::string form = lower_hex(percent_encode(s, " "));
       std::replace(form.begin(), form.end(), ' ', '+');
       return form;
     }},
};

TEST(RedactTest, EverySpellingOfEachSecretKindIsBlanked) {
  for (const auto& kind : secret_kinds()) {
    for (const Spelling& spelling : kSpellings) {
      SCOPED_TRACE(std::string(kind.kind) + ", " + spelling.name);
      const std::string spelt = spelling.spell(kind.value);
      // The spelling occurs twice, so blanking just the first occurrence fails the test.
      const std::string text = "refused: " + spelt + " (again: " + spelt + ").";
      // Guards the check below: if reveals did not recognise this spelling, the test would pass
      // without redact doing anything.
      ASSERT_TRUE(reveals(text, kind.value)) << "the case itself shows no secret";
      const std::string shown = redact(text, {kind.value});
      EXPECT_FALSE(reveals(shown, kind.value)) << shown;
      // The words before and between the two occurrences must survive, so blanking the whole
      // message does not pass either.
      EXPECT_EQ(shown.rfind("refused: ", 0), 0u) << shown;
      EXPECT_NE(shown.find(" (again: "), std::string::npos) << shown;
      EXPECT_NE(shown.find("***"), std::string::npos) << shown;
    }
  }
}

TEST(RedactTest, LeavesOtherTextAndErrorKinds) {
  // Base64 and escapes of other values, and the secret's first letters alone, stay.
  const std::string other = "AUTH PLAIN " + base64_encode(std::string("\0bob\0other", 10)) + " hunter 1%2F%2f";
  // The empty secret in the list must match nothing, or it would match at every position.
  EXPECT_EQ(redact(other, {"hunter2-secret", ""}), other);

  // A "%" in the secret itself: the raw "%41" and its escape "%2541" are both its spelling.
  EXPECT_EQ(redact("a p%41ss b p%2541ss c pAss", {"p%41ss"}), "a *** b *** c pAss");

  // The secret sits raw in the context and as Base64 in the cause, so both levels of the chain
  // must be redacted while the kind stays. The "=" that ends the Base64 disappears with it.
  Error error = Error(ErrorKind::refused, "535 " + base64_encode("pw-secret-1")).context("SMTP: pw-secret-1 refused");
  Error shown = redact(error, {"pw-secret-1"});
  EXPECT_TRUE(shown.is(ErrorKind::refused));
  EXPECT_EQ(shown.full_text(), "SMTP: *** refused: 535 ***");
}

}  // namespace
}  // namespace wrenpost::util
