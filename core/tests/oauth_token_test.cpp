/*
 * Checks the pure helpers around a token reply: turning it into a stored token, picking the error
 * text to show, and cutting text to a length. Time is passed in as a number, so the expiry results
 * are exact.
 */
#include <gtest/gtest.h>

#include "model/records.h"
#include "oauth/token_requests.h"

namespace wrenpost::oauth {
namespace {

TEST(TokenFromResponseTest, FillsDefaultsAndKeepsOrRotatesTheRefreshToken) {
  TokenResponse minimal{"at-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // With no expires_in an hour is assumed: 1000 + 3600 = 4600. A missing token type becomes
  // "Bearer".
  OAuthToken t = token_from_response(minimal, std::nullopt, 1000);
  EXPECT_EQ(t, (OAuthToken{"at-1", std::nullopt, 4600, "Bearer", std::nullopt}));

  EXPECT_EQ(token_from_response(minimal, "rt-old", 1000).refresh_token, "rt-old");  // kept
  TokenResponse full{"at-2", "rt-new", 0, "mac", "mail"};
  EXPECT_EQ(token_from_response(full, "rt-old", 1000),
            (OAuthToken{"at-2", "rt-new", 1000, "mac", "mail"}));  // rotated; expires_in 0 stays 0
}

TEST(ErrorTextOfTest, PrefersDescriptionThenError) {
  struct Case {
    const char* json;  // nullptr: the body was not JSON
    std::optional<std::string> text;
  };
  // The description wins as soon as it is present: one of the wrong type gives no text instead of
  // falling back to error, and an empty one gives an empty text.
  const Case cases[] = {
      {R"({"error":"invalid_grant","error_description":"Token expired."})", "Token expired."},
      {R"({"error":"invalid_grant"})", "invalid_grant"},
      {R"({"error":"invalid_grant","error_description":5})", std::nullopt},  // present but not text
      {R"({"error_description":""})", ""},
      {R"({"error":{"code":400}})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<nlohmann::json> reply;
    if (c.json) reply = nlohmann::json::parse(c.json);
    EXPECT_EQ(error_text_of(reply), c.text) << (c.json ? c.json : "not json");
  }
}

TEST(FirstCharsTest, CountsCharactersNotBytes) {
  // Each of these letters takes two bytes in UTF-8, so a cut after two bytes would leave only one
  // of them.
  EXPECT_EQ(first_chars("жжж", 2), "жж");
  EXPECT_EQ(first_chars("abc", 10), "abc");
  EXPECT_EQ(first_chars(std::string(300, 'x'), 200).size(), 200u);
}

}  // namespace
}  // namespace wrenpost::oauth
