/*
 * Pins down the JSON text that the record types are stored as, from both sides. The writer tests
 * compare output byte for byte with fixed literals or with nlohmann's own writer, so a change in
 * escaping, key order or spacing fails here. The reader tests feed hand-written JSON to the parse
 * functions and check either the value or the error, whose wording is part of what is tested. A
 * round-trip test joins the two halves by parsing what was just serialized. Tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "model/records.h"
#include "model/json.h"

namespace wrenpost::model {
namespace {

// ---- Writer: exact bytes ----

struct EscapeCase {
  // Held as std::string rather than a C string so that a case can carry a NUL byte in the middle
  // of its text.
  std::string input;
  std::string expected;  // the JSON string literal, quotes included
};

TEST(JsonWriterTest, EscapesExactlyAsRequired) {
  const EscapeCase cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"a/b</script>", "\"a/b</script>\""},  // solidus stays
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control below U+0020
      {"Привет, мир ✓ 😀", "\"Привет, мир ✓ 😀\""},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},
      {"  keep  CASE ", "\"  keep  CASE \""},
      // Escapes between runs of plain text: nothing before or after them lost or doubled.
      {"ab\"cd\\ef\ngh\x01ij", R"("ab\"cd\\ef\ngh\u0001ij")"},
      {"\"Ёлка\"\r\n", R"("\"Ёлка\"\r\n")"},
  };
  for (const auto& c : cases) {
    // append_string adds to whatever the string already holds, so each case needs a fresh one.
    std::string out;
    json::append_string(out, c.input);
    EXPECT_EQ(out, c.expected) << "input: " << c.input;
  }
}

TEST(JsonWriterTest, InvalidUtf8BecomesReplacementCharacterNeverThrows) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The number of replacements follows the longest prefix that could still begin a valid
  // character. E2 82 is such a prefix and yields one U+FFFD, but after ED a byte of A0 is already
  // impossible, so ED, A0 and 80 are replaced separately, giving three. The literal "a\xFF" "b" is
  // split because a hex escape takes in all the hex digits after it, and b is one.
  const EscapeCase cases[] = {
      {"a\xFF" "b", "\"a" + fffd + "b\""},
      {"\xC3", "\"" + fffd + "\""},                      // truncated at the end
      {"\xC3(", "\"" + fffd + "(\""},                    // bad continuation keeps the next byte
      {"\xE2\x82", "\"" + fffd + "\""},                  // maximal subpart: one replacement
      {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},  // encoded surrogate
      {"\xC0\xAF", "\"" + fffd + fffd + "\""},           // overlong
      {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // above U+10FFFF
      {"\xF0\x9F\x98", "\"" + fffd + "\""},
      {"ok\xF0\x9F\x98\x80", "\"ok\xF0\x9F\x98\x80\""},
      {"Привет\xFFмир\t\xC3", "\"Привет" + fffd + "мир\\t" + fffd + "\""},  // runs around each fault
  };
  for (const auto& c : cases) {
    std::string out;
    json::append_string(out, c.input);
    EXPECT_EQ(out, c.expected);
  }
  // What the writer produced always reads back.
  Address broken{"Ива\xD0", "a\xFF@b"};
  // The reader refuses raw invalid UTF-8, so this parse succeeds only because the writer replaced
  // the broken bytes first. Such a round trip changes the data: the email returns with U+FFFD
  // where FF stood.
  auto back = parse_address_list(serialize_address_list({broken}));
  ASSERT_TRUE(back.ok()) << back.error().full_text();
  EXPECT_EQ((*back)[0].email, "a" + fffd + "@b");
}

// Plain text and two-byte letters are skipped eight bytes at a time, mixed in one group or not,
// a letter's two bytes possibly split between groups: a byte that needs care is caught wherever it
// falls in such a group, at the group's edges and in the tail shorter than a group.
TEST(JsonWriterTest, EveryByteNeedingCareIsCaughtAtAnyPosition) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Here expected leaves out the surrounding quotes, which the comparison adds itself. Several
  // entries are direct neighbours of bytes that need escaping and must pass unchanged: ! and # lie
  // either side of the quote, [ and ] either side of the backslash, and the space is the first
  // value above the control range. They catch a range test that is off by one.
  const EscapeCase specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"}, {"\x1f", "\\u001f"},
      {"\xFF", fffd}, {"\xC3", fffd}, {"\xD0\x96", "\xD0\x96"}, {"\xE2\x9C\x93", "\xE2\x9C\x93"},
      {" ", " "}, {"\x7f", "\x7f"}, {"!", "!"}, {"#", "#"}, {"[", "["}, {"]", "]"}, {"~", "~"},
      {"\x80", fffd}, {"\xC0\x80", fffd + fffd}, {"\xC1\xBF", fffd + fffd}, {"\xDF\xBF", "\xDF\xBF"},
      {"\xD0", fffd}, {"\xD0\xC0", fffd + fffd},
  };
  auto times = [](std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
  };
  for (const auto& special : specials) {
    // Counts fillers, not bytes. With "a" the special starts at byte offsets 0 to 17, which spans
    // two whole groups of eight and the start of a third. With the three-byte filler "Жa" it
    // starts at 0, 3, 6, 9 and so on, which reaches all eight offsets within a group.
    for (std::size_t at = 0; at <= 17; ++at) {
      // With 0 the special ends the text, so a truncated sequence meets the end of input. With 9
      // there is more than a whole group after it, even for the one-byte filler.
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
        // No filler begins with a continuation byte, so what follows a truncated special such as
        // C3 can't complete it, and the expected text stays the same for all tails.
        for (std::string_view filler : {"a", "Ж", "Жa"}) {
          const std::string before = times(filler, at), tail = times(filler, after);
          std::string out;
          json::append_string(out, before + special.input + tail);
          EXPECT_EQ(out, "\"" + before + special.expected + tail + "\"") << "at " << at << ", " << after << " after";
        }
      }
    }
  }
}

// Texts made at random of pieces that test the fast paths (ASCII and two-byte letters at every
// alignment, longer sequences, each kind of ill-formed sequence, bytes to escape) come out as
// nlohmann's own writer makes them when told to replace invalid UTF-8: it escapes the same bytes
// the same way and replaces each maximal ill-formed subsequence with one U+FFFD.
TEST(JsonWriterTest, RandomMixedTextComesOutAsNlohmannWritesIt) {
  // Order matters: the selection below treats the first seven entries as the common, well-formed
  // text, so a new piece that needs care belongs after them.
  const std::string_view pieces[] = {"a",    "Zz ", "Ж",    "ёЁ",   "\xC2\xA0", "\xDF\xBF", "✓",    "😀",  "\"",
                                     "\\", "\n",  "\x01", "\x7f", "\xC3",    "\xD0(",   "\x80", "\xC0", "\xC1\xBF",
                                     "\xE2\x82", "\xED\xA0\x80", "\xF0\x9F\x98", "\xF4\x90\x80\x80", "\xFF"};
  // A fixed seed makes the texts the same on each run, so the round number in a failure message is
  // enough to reproduce it.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which this generator relies on. Its
    // lowest bits repeat with very short periods, so the return below drops eight of them.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::uint32_t count = next() % 40;
    for (std::uint32_t k = 0; k < count; ++k) {
      // Mostly letters, as mail is; now and then a piece that needs care.
      const std::uint32_t pick = next() % 100;
      text += pick < 85 ? pieces[pick % 7] : pieces[7 + pick % (std::size(pieces) - 7)];
    }
    std::string ours;
    json::append_string(ours, text);
    // The arguments ask for compact output with non-ASCII text left as it is; without the replace
    // handler, dump throws on invalid UTF-8. A fixed expected text per piece would not do here,
    // because neighbours can combine: C3 followed by 80 is one valid letter, not two faults.
    // ASSERT stops at the first mismatch instead of reporting up to 3000.
    const std::string theirs = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ASSERT_EQ(ours, theirs) << "round " << round;
  }
}

TEST(JsonWriterTest, KeysAreEscapedLikeValues) {
  json::Writer w;
  // The chain is broken off after a value and resumed in the next statement, so the writer itself
  // has to remember that a comma is due before the following key.
  w.begin_object().key("plain").integer(1).key("with \"quote\"").integer(2).key("ключ\n").null();
  w.key(std::string(50, 'k')).boolean(true).end_object();
  EXPECT_EQ(w.take(), "{\"plain\":1,\"with \\\"quote\\\"\":2,\"ключ\\n\":null,\"" + std::string(50, 'k') + "\":true}");
}

// The writer makes its room ahead: values far past what it made first, escapes that double or
// sextuple their bytes, and many small members all come out whole and in order.
TEST(JsonWriterTest, LongAndManyValuesComeOutWhole) {
  auto times = [](std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  // Each pair is the raw text and its escaped form without quotes. Growth differs by case: 30,000
  // newlines become 60,000 bytes, 20,000 \x01 bytes become 120,000, and 10,000 invalid bytes
  // triple to 30,000.
  const std::pair<std::string, std::string> texts[] = {
      {std::string(100'000, 'a'), std::string(100'000, 'a')},
      {std::string(30'000, '\n'), times("\\n", 30'000)},
      {std::string(20'000, '\x01'), times("\\u0001", 20'000)},
      {times("Ж", 5'000), times("Ж", 5'000)},
      {std::string(10'000, '\xFF'), times("\xEF\xBF\xBD", 10'000)},
  };
  json::Writer w;
  w.begin_array();
  std::string expected = "[";
  for (const auto& [text, escaped] : texts) {
    w.string(text);
    expected += "\"" + escaped + "\",";
  }
  // Starts at 0, where -i must print as 0 without a sign, and runs down to -2999. The unsigned
  // member is 2^64 - 1, which a signed 64-bit path could not carry.
  for (int i = 0; i < 3000; ++i) {
    w.begin_object().key("n").integer(-i).key("u").unsigned_integer(18446744073709551615ull).end_object();
    expected += "{\"n\":" + std::to_string(-i) + ",\"u\":18446744073709551615},";
  }
  // Each element was added with a comma after it; the last comma is overwritten by the closing
  // bracket. This works only because the array is not empty.
  expected.back() = ']';
  w.end_array();
  // Reading through text() must leave the content in place, since take() is then expected to
  // return the same bytes. Keep this order.
  EXPECT_EQ(w.text(), expected);
  EXPECT_EQ(w.take(), expected);
}

// An absent optional is written as null, never left out, and stays distinct from an empty string,
// which is written as "". The extra parentheses around the braced records are needed because the
// macro would otherwise split its arguments at the commas inside the braces.
TEST(RecordWriterTest, RecordsAreCompactInKeyOrderWithNulls) {
  EXPECT_EQ((Address{std::nullopt, "a@b.ru"}).serialize(), R"({"name":null,"email":"a@b.ru"})");
  EXPECT_EQ((Address{"Иван \"Ваня\"", "ivan@x.ru"}).serialize(), R"({"name":"Иван \"Ваня\"","email":"ivan@x.ru"})");
  EXPECT_EQ(serialize_address_list({}), "[]");
  EXPECT_EQ(serialize_address_list({{std::nullopt, "a@b"}, {"", "c@d"}}),
            R"([{"name":null,"email":"a@b"},{"name":"","email":"c@d"}])");
  EXPECT_EQ(serialize_string_list({}), "[]");
  EXPECT_EQ(serialize_string_list({"<a@b>", "<c\\d@e>"}), R"(["<a@b>","<c\\d@e>"])");
  EXPECT_EQ((HiddenParts{"--\nИван", std::nullopt, 12}).serialize(),
            R"({"signature":"--\nИван","quote":null,"noiseRemoved":12})");
  EXPECT_EQ((HiddenParts{}).serialize(), R"({"signature":null,"quote":null,"noiseRemoved":0})");
  // The largest 64-bit value has to be printed as an integer: passing through a double would round
  // it up to 18446744073709551616.
  EXPECT_EQ((HiddenParts{std::nullopt, std::nullopt, std::numeric_limits<std::uint64_t>::max()}).serialize(),
            R"({"signature":null,"quote":null,"noiseRemoved":18446744073709551615})");
  EXPECT_EQ((OAuthToken{"at", std::nullopt, -5, "Bearer", "mail"}).serialize(),
            R"({"accessToken":"at","refreshToken":null,"expiresAt":-5,"tokenType":"Bearer","scope":"mail"})");
  // The entries are given as b, a and come out as a, b, so the output depends on the names and not
  // on the order of insertion.
  EXPECT_EQ(serialize_secrets_map({{"b", "2"}, {"a", "1\t"}}), R"({"a":"1\t","b":"2"})");
  EXPECT_EQ(serialize_secrets_map({}), "{}");
}

TEST(RecordRoundTripTest, WrittenRecordsReadBackEqual) {
  std::vector<Address> list = {{std::nullopt, "a@b"}, {"Имя\x01", "x@y"}};
  EXPECT_EQ(*parse_address_list(serialize_address_list(list)), list);
  std::vector<std::string> ids = {"<1@x>", "<2@y>"};
  EXPECT_EQ(*parse_string_list(serialize_string_list(ids)), ids);
  HiddenParts parts{"sig", "> q", 42};
  EXPECT_EQ(*parse_hidden_parts(parts.serialize()), parts);
  // The smallest 64-bit integer has no positive counterpart of the same type, so a reader that
  // parsed the digits first and negated them afterwards would overflow.
  OAuthToken token{"ya29.x", "1//r", std::numeric_limits<std::int64_t>::min(), "Bearer", std::nullopt};
  EXPECT_EQ(*parse_oauth_token(token.serialize()), token);
  SecretsMap secrets{{"wrenpost:db-key", "k"}, {"account:1:password", "p\"w"}};
  EXPECT_EQ(*parse_secrets_map(serialize_secrets_map(secrets)), secrets);
}

// ---- Readers ----

TEST(RecordReaderTest, AddressListsReadOrFailWhole) {
  // A missing name and an explicit null both read as no name. The unknown member x is skipped
  // along with the array and object nested in it, and whitespace around the document is accepted.
  auto named = parse_address_list(R"( [{"email":"a@b"},{"name":null,"email":"c@d"},{"name":"N","email":"e@f","x":[1,{"y":null}]}] )");
  ASSERT_TRUE(named.ok()) << named.error().full_text();
  ASSERT_EQ(named->size(), 3u);
  EXPECT_EQ((*named)[0], (Address{std::nullopt, "a@b"}));
  EXPECT_EQ((*named)[1], (Address{std::nullopt, "c@d"}));
  EXPECT_EQ((*named)[2], (Address{"N", "e@f"}));
  EXPECT_TRUE(parse_address_list("[]")->empty());
  EXPECT_TRUE(parse_address_list("[]\n")->empty());

  struct Bad {
    const char* text;
    const char* reason;  // part of the error's full text
  };
  // One faulty element fails the whole list, even after a good one. Syntax is reported ahead of
  // type: "[1,]" gives invalid JSON, although its 1 is not an address either. A byte order mark,
  // comments and anything but whitespace after the closing bracket count as syntax errors.
  const Bad bad[] = {
      {R"([{"email":"a@b"},{"name":"x"}])", "missing field `email`"},
      {R"([{"email":"a@b","email":"c@d"}])", "duplicate key `email`"},
      {R"([{"name":"a","name":"b","email":"c@d"}])", "duplicate key `name`"},
      {R"([{"email":null}])", "expected a string"},
      {R"([{"email":5}])", "expected a string"},
      {R"([{"Email":"a@b"}])", "missing field `email`"},  // keys are case-sensitive
      {R"({"email":"a@b"})", "expected a sequence"},
      {R"(["a@b"])", "expected struct Address"},
      {R"([{"email":"a@b"}] x)", "invalid JSON"},
      {R"([{"email":"a@b"}][])", "invalid JSON"},
      {"", "invalid JSON"},
      {"\xEF\xBB\xBF[]", "invalid JSON"},
      {"[{\"email\":\"a\xFF\"}]", "invalid JSON"},
      {"[1,]", "invalid JSON"},
      {"/*c*/[]", "invalid JSON"},
  };
  for (const auto& b : bad) {
    auto r = parse_address_list(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_NE(r.error().full_text().find(b.reason), std::string::npos) << b.text << " -> " << r.error().full_text();
    // Syntax errors must name the record type too, so the text tells which kind of record could
    // not be read.
    EXPECT_NE(r.error().full_text().find("struct Address"), std::string::npos) << r.error().full_text();
  }
}

// Strings keep their outer spaces, and a single number or null among them rejects the list rather
// than being dropped.
TEST(RecordReaderTest, StringListsNeedStrings) {
  EXPECT_EQ(*parse_string_list(R"(["<a@b>"," x "])"), (std::vector<std::string>{"<a@b>", " x "}));
  EXPECT_FALSE(parse_string_list(R"(["a",1])").ok());
  EXPECT_FALSE(parse_string_list(R"(["a",null])").ok());
  EXPECT_FALSE(parse_string_list(R"("a")").ok());
  EXPECT_FALSE(parse_string_list(R"(["a"]])").ok());
}

TEST(RecordReaderTest, HiddenPartsNeedsNoiseRemoved) {
  EXPECT_EQ(*parse_hidden_parts(R"({"signature":null,"quote":null,"noiseRemoved":0})"), HiddenParts{});
  EXPECT_EQ(*parse_hidden_parts(R"({"noiseRemoved":3,"quote":"q"})"), (HiddenParts{std::nullopt, "q", 3}));
  EXPECT_EQ(parse_hidden_parts(R"({"noiseRemoved":18446744073709551615})")->noise_removed,
            std::numeric_limits<std::uint64_t>::max());
  // Only a plain non-negative integer will do: 1.0 and 1e2 are refused although their values are
  // whole, and 18446744073709551616 is one more than the type holds. A repeated key is refused
  // even when both values agree. The last text ends in a surplus closing brace.
  const char* bad[] = {
      R"({"signature":"s","quote":null})",
      R"({"noiseRemoved":-1})",
      R"({"noiseRemoved":1.0})",
      R"({"noiseRemoved":1e2})",
      R"({"noiseRemoved":"1"})",
      R"({"noiseRemoved":null})",
      R"({"noiseRemoved":18446744073709551616})",
      R"({"noiseRemoved":1,"noiseRemoved":1})",
      R"({"noiseRemoved":1,"signature":7})",
      R"({"noiseRemoved":1}})",
  };
  for (const char* text : bad) {
    auto r = parse_hidden_parts(text);
    ASSERT_FALSE(r.ok()) << text;
    // display() is compared whole, so it must stay this one sentence whatever the cause; the
    // address list tests look for the details in full_text().
    EXPECT_EQ(r.error().display(), "cannot read struct HiddenParts");
  }
}

TEST(RecordReaderTest, OAuthTokenRequiresTypeAndExpiryAsInteger) {
  auto token = parse_oauth_token(R"({"accessToken":"a","expiresAt":1700000000,"tokenType":"Bearer"})");
  ASSERT_TRUE(token.ok()) << token.error().full_text();
  EXPECT_EQ(*token, (OAuthToken{"a", std::nullopt, 1700000000, "Bearer", std::nullopt}));
  EXPECT_EQ(parse_oauth_token(R"({"accessToken":"a","expiresAt":-1,"tokenType":"t","refreshToken":null})")->expires_at, -1);

  // The expiry must be written as an integer within signed 64 bits. 17e8 equals the 1700000000
  // accepted above but is refused for its form, and the two long numbers lie one past the upper
  // and one past the lower limit.
  const char* bad[] = {
      R"({"accessToken":"a","expiresAt":1})",
      R"({"accessToken":"a","tokenType":"t"})",
      R"({"accessToken":"a","expiresAt":1.5,"tokenType":"t"})",
      R"({"accessToken":"a","expiresAt":17e8,"tokenType":"t"})",
      R"({"accessToken":"a","expiresAt":9223372036854775808,"tokenType":"t"})",
      R"({"accessToken":"a","expiresAt":-9223372036854775809,"tokenType":"t"})",
      R"({"accessToken":"a","expiresAt":"1","tokenType":"t"})",
      R"({"accessToken":"a","accessToken":"b","expiresAt":1,"tokenType":"t"})",
  };
  for (const char* text : bad) {
    auto r = parse_oauth_token(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().full_text().find("struct OAuthToken"), std::string::npos);
  }
}

TEST(RecordReaderTest, ErrorTextsNeverQuoteTheInput) {
  const std::string secret = "ya29.SECRET-token-value";
  // Each text fails with the secret in a different place: after a complete object, in a string
  // that never ends, as a bare word without quotes, and as a string where an integer is required.
  // JSON parsers often quote the last token read in their messages, and this is what must not
  // reach the error text.
  const std::string texts[] = {
      R"({"accessToken":")" + secret + R"(","expiresAt":1,"tokenType":"t"} )" + secret,
      R"({"accessToken":")" + secret,
      R"({"accessToken":)" + secret + "}",
      R"({"accessToken":")" + secret + R"(","expiresAt":")" + secret + R"(","tokenType":"t"})",
  };
  for (const auto& text : texts) {
    auto r = parse_oauth_token(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text().find("SECRET"), std::string::npos) << r.error().full_text();
  }
  // Two faults at once, a number as a value and text after the object, so neither error path may
  // quote what it met.
  auto map = parse_secrets_map(R"({"k":")" + secret + R"(","n":5} x)" + secret);
  ASSERT_FALSE(map.ok());
  EXPECT_EQ(map.error().full_text().find("SECRET"), std::string::npos) << map.error().full_text();
}

TEST(RecordReaderTest, TokenResponseSkipsUnknownMembers) {
  // Members come in a different order from the fields of TokenResponse, so they have to be matched
  // by key. A null expires_in, tried next, counts as absent, while access_token must be a string.
  auto reply = parse_token_response(
      R"({"access_token":"at","expires_in":3599,"refresh_token":"rt","scope":"s","token_type":"Bearer","id_token":{"deep":[1,2]}})");
  ASSERT_TRUE(reply.ok()) << reply.error().full_text();
  EXPECT_EQ(*reply, (TokenResponse{"at", "rt", 3599, "Bearer", "s"}));
  auto minimal = parse_token_response(R"({"access_token":"at","expires_in":null})");
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(*minimal, (TokenResponse{"at", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

  // A reply that carries only an error member fails because access_token is missing, so the caller
  // gets an error rather than an empty token.
  const char* bad[] = {
      R"({"expires_in":3600})",
      R"({"access_token":"at","expires_in":"3600"})",
      R"({"access_token":"at","expires_in":3600.0})",
      R"({"access_token":null})",
      R"({"access_token":"a","access_token":"b"})",
      R"({"access_token":"a","scope":["s"]})",
      R"(["at"])",
      R"({"error":"invalid_grant"})",
  };
  for (const char* text : bad) {
    auto r = parse_token_response(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().full_text().find("struct TokenResponse"), std::string::npos);
  }
}

TEST(RecordReaderTest, SecretsMapLaterNameWinsAndValuesMustBeStrings) {
  // Repeated names are treated differently from the record readers above, which refuse them: here
  // the value read last replaces the earlier one, so a ends as 3.
  auto map = parse_secrets_map(R"({"a":"1","b":"2","a":"3"})");
  ASSERT_TRUE(map.ok()) << map.error().full_text();
  EXPECT_EQ(*map, (SecretsMap{{"a", "3"}, {"b", "2"}}));
  EXPECT_TRUE(parse_secrets_map(" {} \n")->empty());
  EXPECT_FALSE(parse_secrets_map(R"({"a":"1","b":2})").ok());
  EXPECT_FALSE(parse_secrets_map(R"({"a":null})").ok());
  EXPECT_FALSE(parse_secrets_map(R"(["a"])").ok());
  EXPECT_FALSE(parse_secrets_map(R"({"a":"1"}{})").ok());
  EXPECT_FALSE(parse_secrets_map("").ok());
}

TEST(RecordReaderTest, HostileNestingIsRefusedNotRecursed) {
  // A parser that called itself for each bracket would need 100,000 stack frames here. The
  // brackets are never closed, so this text is invalid anyway and only the refusal is checked, not
  // its reason.
  std::string deep(100000, '[');
  EXPECT_FALSE(parse_address_list(deep).ok());
  // These brackets are balanced and sit in a member that would otherwise be skipped, so depth is
  // the only reason to refuse, and the error has to say so. Together with the 50 levels accepted
  // below, this places the bound somewhere between the two without fixing its exact value.
  std::string nested = R"({"access_token":"a","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto r = parse_token_response(nested);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().full_text().find("nesting"), std::string::npos);
  // Within the bound, unknown values of any shape are skipped.
  std::string fine = R"({"access_token":"a","x":)" + std::string(50, '[') + std::string(50, ']') + "}";
  EXPECT_TRUE(parse_token_response(fine).ok());
}

}  // namespace
}  // namespace wrenpost::model
