/*
 * Checks the parsed form of a letter in two ways: a corpus of .eml files is compared as whole JSON
 * records with stored goldens, and small letters written in the tests pin single rules for dates,
 * repeated headers, bulk mail, encoded words and the setting aside of quotes and signatures. The
 * JSON helpers serve the corpus test, which can also rewrite its goldens. The other tests call the
 * parser, or the helpers beside it, directly and compare fields, so a failure there names the rule
 * that changed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "mime/parse.h"
#include "support/temp_dir.h"
#include "util/encoding.h"
#include "util/mail_text.h"

namespace wrenpost {
namespace {

using nlohmann::ordered_json;

// A missing value becomes null and not "", so the goldens tell an absent header from an empty one.
ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json addresses_json(const std::vector<model::Address>& list) {
  // Starting from an explicit array makes an empty list print as [] instead of null.
  ordered_json out = ordered_json::array();
  for (const auto& a : list) out.push_back({{"name", optional_json(a.name)}, {"email", a.email}});
  return out;
}

// The whole record as JSON, for comparing with the golden files (attachment bytes by size and hash).
ordered_json to_json(const mime::ParsedMessage& m) {
  ordered_json attachments = ordered_json::array();
  for (const auto& a : m.attachments)
    attachments.push_back({{"filename", a.filename},
                           {"contentType", a.content_type},
                           {"size", a.data.size()},
                           {"sha256", util::sha256_hex(a.data)},
                           {"contentId", optional_json(a.content_id)},
                           {"isInline", a.is_inline}});
  // An ordered_json keeps the keys in the order written here, which is also their order in the
  // golden files. A field added, renamed or moved here means that the goldens have to be written
  // anew.
  return {{"messageId", optional_json(m.message_id)},
          {"inReplyTo", optional_json(m.in_reply_to)},
          {"references", m.references},
          {"subject", m.subject},
          {"subjectKey", m.subject_key},
          {"fromName", m.from_name},
          {"fromEmail", m.from_email},
          {"to", addresses_json(m.to)},
          {"cc", addresses_json(m.cc)},
          {"bcc", addresses_json(m.bcc)},
          {"replyTo", addresses_json(m.reply_to)},
          {"date", m.date},
          {"bodyText", m.body_text},
          {"bodyHtml", optional_json(m.body_html)},
          {"hidden",
           {{"signature", optional_json(m.hidden.signature)},
            {"quote", optional_json(m.hidden.quote)},
            {"noiseRemoved", m.hidden.noise_removed}}},
          {"attachments", attachments},
          {"rawHash", m.raw_hash},
          {"size", m.size},
          {"isBulk", m.is_bulk}};
}

// Ends in "+00:00", while dates read from a header end in "Z", so a result shows which source it
// came from. In the corpus it also keeps letters without a usable date from taking the current
// time.
constexpr const char* kArrival = "2024-01-02T03:04:05+00:00";

// Every .eml of the corpus against its .json. WRENPOST_UPDATE_GOLDEN=1 rewrites the goldens (review
// the diff before committing).
TEST(MimeParseTest, CorpusMatchesGoldenJson) {
  const auto dir = testing::test_data_dir() / "mime";
  // Presence alone counts: any value of the variable, even "0", turns rewriting on.
  const bool update = std::getenv("WRENPOST_UPDATE_GOLDEN") != nullptr;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".eml") continue;
    ++seen;
    auto golden_path = entry.path();
    golden_path.replace_extension(".json");
    auto parsed = mime::parse_message(testing::read_file(entry.path()), std::string(kArrival));
    // A rejected letter has a golden too, holding its error text, so a change in what is rejected
    // shows up as a difference.
    ordered_json actual = parsed.ok() ? to_json(*parsed) : ordered_json{{"error", parsed.error().full_text()}};
    if (update) {
      testing::write_file(golden_path, actual.dump(2) + "\n");
      // An updating run compares nothing.
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(golden_path)) << golden_path;
    EXPECT_EQ(actual, ordered_json::parse(testing::read_file(golden_path))) << entry.path().filename();
  }
  // Guards against a pass with nothing tested, when the directory holds few or no letters.
  EXPECT_GE(seen, 10);
}

// Each bad entry stands right before a good one, so anything a failed parse left behind would
// spoil the letter after it. Empty input and a line without any header are the two that are
// refused.
TEST(MimeParseTest, RejectedBytesAreAnErrorForThatMessageOnly) {
  const std::vector<std::string> batch = {"", "From: a@b\n\none", "garbage without headers", "From: c@d\n\ntwo"};
  std::vector<std::string> bodies;
  int errors = 0;
  for (const auto& raw : batch) {
    auto parsed = mime::parse_message(raw, std::nullopt);
    if (!parsed) {
      ++errors;
      EXPECT_EQ(parsed.error().full_text(), "не удалось разобрать MIME-письмо");
      continue;
    }
    bodies.push_back(parsed->body_text);
  }
  EXPECT_EQ(errors, 2);
  EXPECT_THAT(bodies, ::testing::ElementsAre("one", "two"));
}

// The order of trust is a readable Date header, then the arrival time, then the clock. "yesterday"
// cannot be read and so counts as no date at all.
TEST(MimeParseTest, DateRules) {
  struct Case {
    std::string date_header;
    std::optional<std::string> arrival;
    std::string expected;  // "" = the clock's time
  };
  const Case cases[] = {
      {"Date: Tue, 1 Jul 2003 10:52:37 +0200\n", std::nullopt, "2003-07-01T08:52:37Z"},
      {"Date: Tue, 1 Jul 2003 10:52:37 +0200\nDate: Wed, 2 Jul 2003 00:00:00 +0000\n", std::nullopt,
       "2003-07-02T00:00:00Z"},  // the last Date wins
      {"Date: yesterday\n", kArrival, kArrival},
      {"", kArrival, kArrival},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto parsed = mime::parse_message("From: a@b\n" + c.date_header + "\nx", c.arrival);
    ASSERT_TRUE(parsed.ok());
    // The current time cannot be known in advance, so only its form is checked: UTC, in this
    // century, ending in "Z".
    if (c.expected.empty())
      EXPECT_THAT(parsed->date, ::testing::MatchesRegex(R"(20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9:]+Z)"));
    else
      EXPECT_EQ(parsed->date, c.expected) << c.date_header;
  }
}

// Repeated headers are not merged: the last one replaces those before it, name and address
// together.
TEST(MimeParseTest, RepeatedHeadersReadTheLastOccurrence) {
  auto parsed = mime::parse_message(
      "From: first@example.org\nFrom: Second <second@example.org>\nMessage-ID: <one@x>\nMessage-ID: <two@x>\n"
      "In-Reply-To: <p@x>\nIn-Reply-To: <q@x>\nReferences: <r1@x>\nReferences: <r2@x> <r3@x>\n"
      "To: a@x\nTo: b@x\nSubject: one\nSubject: two\n\nbody",
      std::nullopt);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->from_email, "second@example.org");
  EXPECT_EQ(parsed->from_name, "Second");
  EXPECT_EQ(parsed->message_id, "<two@x>");
  EXPECT_EQ(parsed->in_reply_to, "<q@x>");
  // The ids of the last References header are split into a list; "<r1@x>" from the earlier header
  // is gone.
  EXPECT_THAT(parsed->references, ::testing::ElementsAre("<r2@x>", "<r3@x>"));
  ASSERT_EQ(parsed->to.size(), 1u);
  EXPECT_EQ(parsed->to[0].email, "b@x");
  EXPECT_EQ(parsed->subject, "two");
}

// A letter counts as bulk through its headers or through the local part of its sender.
TEST(MimeParseTest, BulkDetection) {
  struct Case {
    const char* headers;
    bool bulk;
  };
  // Header names and values match in any letter case, and a comment after the value does no harm.
  // The values "no" and "first-class" show that the mere presence of a header is not enough for
  // these two. In the sender's address a "+" tag, underscores and capitals are seen through, while
  // "news-ru" and "info" remain ordinary senders.
  const Case cases[] = {
      {"From: anna@example.org\n", false},
      {"From: anna@example.org\nList-Id: <dev.example.org>\n", true},
      {"From: anna@example.org\nfeedback-id: 1:2\n", true},
      {"From: anna@example.org\nPrecedence: Bulk\n", true},
      {"From: anna@example.org\nPrecedence: first-class\n", false},
      {"From: anna@example.org\nAuto-Submitted: Auto-Replied (vacation)\n", true},
      {"From: anna@example.org\nAuto-Submitted: no\n", false},
      {"From: No-Reply+alerts@example.org\n", true},
      {"From: mailer-daemon@example.org\n", true},
      {"From: do_not_reply@example.org\n", true},
      {"From: news-ru@example.org\n", false},
      {"From: info@example.org\n", false},
      {"From: Robot <NOTIFICATIONS@example.org>\n", true},
  };
  for (const auto& c : cases) {
    auto parsed = mime::parse_message(std::string(c.headers) + "\nx", std::nullopt);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->is_bulk, c.bulk) << c.headers;
  }
}

TEST(MimeParseTest, EncodedWords) {
  // What is not a complete word with a known encoding stays as written: the "X" encoding and the
  // word without an end come back unchanged. Spaces go only between two words, so "a" and "b"
  // join, but the ones around a plain "x" stay. A "*ru" language tag after the charset is ignored,
  // and the byte FF, never valid in UTF-8, gives one replacement character.
  const std::pair<std::string, std::string> cases[] = {
      {"=?utf-8?Q?Hello_World?=", "Hello World"},
      {"=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
      {"a =?utf-8?B?0JDQkQ==?= b", "a АБ b"},
      {"=?utf-8?B?0JDQkQ?=", "АБ"},  // padding left out, as some senders do
      {"=?utf-8?B?SGVsbG8=?= =?utf-8?B?IFdvcmxk?=", "Hello World"},  // padding inside a run
      {"=?utf-8?Q?a?= \t =?utf-8?Q?b?=", "ab"},                     // white space between words goes
      {"=?utf-8?Q?a?= x =?utf-8?Q?b?=", "a x b"},
      {"=?utf-8?Q?=D0?= =?utf-8?Q?=90?=", "А"},  // one character split across two words
      {"=?iso-8859-1?Q?caf=E9?=", "café"},
      {"=?utf-8*ru?Q?=D0=AF?=", "Я"},
      {"=?koi8-r?B?8NLJ18XU?=", "Привет"},
      {"=?KOI8-R?Q?=A3=B3?=", "ёЁ"},
      {"=?windows-1251?Q?=CF=F0=E8=E2=E5=F2_=A8=B8=B9?=", "Привет Ёё№"},
      {"=?cp1251?B?wOHi?=", "Абв"},
      {"=?utf-8?Q?=FF?=", "\uFFFD"},
      {"=?utf-8?Q?a=3", "=?utf-8?Q?a=3"},
      {"=?utf-8?Q?x?==?utf-8?Q?y?=", "xy"},
      {"no words here", "no words here"},
      {"=?", "=?"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mime::decode_encoded_words(in), out) << in;
}

// White space alone counts as no text, so the HTML is read instead. Once that is gone too, the
// stored text comes back as it is, not trimmed.
TEST(MimeParseTest, BodyTextFallsBackOnHtml) {
  mime::ParsedMessage m;
  m.body_text = " \n";
  m.body_html = "<p>a</p><p>b</p>";
  EXPECT_EQ(mime::body_text_of(m), "a\nb");
  m.body_html.reset();
  EXPECT_EQ(mime::body_text_of(m), " \n");
}

// A plain-text-only message is shown through the converted HTML: markup in the text stays text.
TEST(MimeParseTest, PlainTextBecomesEscapedHtml) {
  auto parsed = mime::parse_message("From: a@b\n\n<script>alert(\"x\")</script> & 'q'\nline two", std::nullopt);
  ASSERT_TRUE(parsed.ok());
  ASSERT_TRUE(parsed->body_html.has_value());
  // Quotes stay as they are because the text lands between tags and not in an attribute; a line
  // break becomes a br element.
  EXPECT_EQ(*parsed->body_html, "&lt;script&gt;alert(\"x\")&lt;/script&gt; &amp; 'q'<br>line two");
  EXPECT_EQ(parsed->body_text, "<script>alert(\"x\")</script> & 'q'\nline two");
}

// A plain-text letter shows only what its sender wrote: the quoted history and the signature are
// found on its lines and set aside as plain text, and its HTML is made of the visible lines alone.
TEST(MimeParseTest, PlainTextLetterSetsQuoteAndSignatureAside) {
  // An empty `signature` or `quote` means that nothing of the kind may be set aside.
  struct Case {
    const char* name;
    std::string body;
    std::string text;
    std::optional<std::string> signature;
    std::optional<std::string> quote;
  };
  const std::string header = "В пн, 16 дек. 2026 г. в 23:44, Дмитрий Волков <d.volkov@example.ru> написал:";
  // A header line in a known form goes with the quote below it; in an unknown form it stays
  // visible and the quote starts at the first ">". The signature includes its "--" line, and the
  // blank lines before a cut disappear. Where the quote comes first and the answer below it,
  // nothing is set aside, since the reply would make no sense alone.
  const Case cases[] = {
      {"quote marks", "Хорошо, оставлю у консьержа.\nДо вечера!\n\n> Ключи у тебя?\n>> Когда будешь дома?",
       "Хорошо, оставлю у консьержа.\nДо вечера!", std::nullopt, "> Ключи у тебя?\n>> Когда будешь дома?"},
      {"quote header", "Да, подходит.\nСпасибо.\n\n" + header + "\n> Встречаемся в среду?", "Да, подходит.\nСпасибо.",
       std::nullopt, header + "\n> Встречаемся в среду?"},
      {"header of no known form", "Согласен.\nЖду.\n\n16.12.2026 23:44, Дмитрий Волков пишет:\n> Встречаемся в среду?",
       "Согласен.\nЖду.\n\n16.12.2026 23:44, Дмитрий Волков пишет:", std::nullopt, "> Встречаемся в среду?"},
      {"signature", "Документы готовы.\nЗаберите в пятницу.\n--\nДмитрий Волков\nТел: +7 (916) 123-45-67",
       "Документы готовы.\nЗаберите в пятницу.", "--\nДмитрий Волков\nТел: +7 (916) 123-45-67", std::nullopt},
      {"quote marks on the first two lines", "> Придёшь?\n> Во сколько?\nПриду в семь.",
       "> Придёшь?\n> Во сколько?\nПриду в семь.", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = mime::parse_message("From: a@b\nContent-Type: text/plain; charset=utf-8\n\n" + c.body, std::nullopt);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->body_text, c.text);
    EXPECT_EQ(mime::body_text_of(*m), c.text);
    ASSERT_TRUE(m->body_html.has_value());
    // Reading the HTML back has to give the visible text again, which shows that no hidden line
    // got into it.
    EXPECT_EQ(util::html_to_text(*m->body_html), c.text);
    EXPECT_EQ(m->hidden.signature, c.signature);
    EXPECT_EQ(m->hidden.quote, c.quote);
    // The counter is above zero exactly when something was set aside, so the untouched letter must
    // leave it at zero.
    EXPECT_EQ(m->hidden.noise_removed > 0, c.signature || c.quote);
  }

  // A letter with an HTML part is cut at its quote container, whatever its plain part says.
  auto html = mime::parse_message(
      "From: a@b\nContent-Type: multipart/alternative; boundary=B\n\n--B\nContent-Type: text/plain; charset=utf-8\n\n"
      "Да.\n\n> Встречаемся?\n--B\nContent-Type: text/html; charset=utf-8\n\n"
      "<p>Да.</p><blockquote><p>Встречаемся?</p></blockquote>\n--B--\n",
      std::nullopt);
  ASSERT_TRUE(html.ok());
  EXPECT_EQ(html->body_text, "Да.");
  EXPECT_EQ(html->body_html, "<p>Да.</p>");
  // The quote is kept as HTML and not as the "> " line of the plain part, which shows which part
  // was cut.
  EXPECT_EQ(html->hidden.quote, "<blockquote><p>Встречаемся?</p></blockquote>");
}

}  // namespace
}  // namespace wrenpost
