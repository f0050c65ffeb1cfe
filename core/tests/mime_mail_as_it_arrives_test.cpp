// Mail as it really arrives: malformed and unusual letters other mail programs read, each of which
// once lost text, a sender or an attachment here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mime/charsets.h"
#include "mime/parse.h"

namespace wrenpost {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string in_charset(const std::string& utf8, const char* charset) {
  gsize written = 0;
  char* bytes = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset, "UTF-8", nullptr, &written, nullptr);
  std::string out(bytes, written);
  g_free(bytes);
  return out;
}

struct Attachment {
  std::string filename;
  std::string content_type;
  std::string data;
  bool operator==(const Attachment&) const = default;
};

std::vector<Attachment> attachments_of(const mime::ParsedMessage& m) {
  std::vector<Attachment> out;
  for (const auto& a : m.attachments) out.push_back({a.filename, a.content_type, a.data});
  return out;
}

mime::ParsedMessage parse(const std::string& raw) {
  auto parsed = mime::parse_message(raw, std::nullopt);
  EXPECT_TRUE(parsed.ok()) << raw;
  return parsed.ok() ? *parsed : mime::ParsedMessage{};
}

const std::string kRussian = "Привет! Завтра встречаемся в офисе в десять часов, не забудь взять отчёт и документы.";

TEST(MailAsItArrivesTest, EncodedWordsEndingInPaddingKeepWhatFollows) {
  auto m = parse(
      "From: =?utf-8?B?SGVsbG8=?= =?utf-8?B?IFdvcmxk?= <hw@example.org>\n"
      "To: =?utf-8?Q?=D0?= =?utf-8?Q?=90nna?= <anna@example.org>\n"
      "Subject: =?utf-8?B?SGVsbG8=?= =?utf-8?B?IFdvcmxk?=\n"
      "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: text/plain\n\nbody\n--B\n"
      "Content-Type: application/pdf\n"
      "Content-Disposition: attachment; filename=\"=?utf-8?B?0L7RgtGH0ZHRgg==?= =?utf-8?B?LnBkZg==?=\"\n\n%PDF\n--B--\n");
  EXPECT_EQ(m.subject, "Hello World");
  EXPECT_EQ(m.from_name, "Hello World");
  ASSERT_EQ(m.to.size(), 1u);
  EXPECT_EQ(m.to[0].name, "Аnna");  // a character split across two words
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].filename, "отчёт.pdf");
}

TEST(MailAsItArrivesTest, EveryTextPartShowsAndUnplacedPicturesAreListed) {
  const std::string photo = "Content-Type: image/jpeg\nContent-Disposition: inline; filename=photo.jpg\n"
                            "Content-Transfer-Encoding: base64\n\n/9j/\n";
  auto m = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                 "Content-Type: text/plain\n\nBefore the photo.\n--B\n" + photo +
                 "--B\nContent-Type: text/plain\n\nAfter the photo.\n--B--\n");
  EXPECT_THAT(m.body_text, HasSubstr("Before the photo."));
  EXPECT_THAT(m.body_text, HasSubstr("After the photo."));
  EXPECT_THAT(m.body_html.value_or(""), HasSubstr("After the photo."));
  EXPECT_THAT(attachments_of(m), ElementsAre(Attachment{"photo.jpg", "image/jpeg", "\xFF\xD8\xFF"}));

  auto only_photo = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n" + photo + "--B--\n");
  EXPECT_THAT(attachments_of(only_photo), ElementsAre(Attachment{"photo.jpg", "image/jpeg", "\xFF\xD8\xFF"}));

  auto html_and_text = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                             "Content-Type: text/html\n\n<p>First <b>part</b></p>\n--B\n"
                             "Content-Type: text/plain\n\nSecond <part>\n--B--\n");
  EXPECT_THAT(html_and_text.body_html.value_or(""), HasSubstr("<b>part</b>"));
  EXPECT_THAT(html_and_text.body_html.value_or(""), HasSubstr("Second &lt;part&gt;"));
}

TEST(MailAsItArrivesTest, BrokenStructureStillGivesTextAndAttachments) {
  struct Case {
    std::string name;
    std::string raw;
    std::string text;
    std::vector<Attachment> attachments;
  };
  const Case cases[] = {
      {"parameter without a value before the boundary",
       "From: a@example.org\nContent-Type: multipart/signed; protocol=\"application/pgp-signature\"; protected;"
       " boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\nSigned words.\n--BB\n"
       "Content-Type: application/pgp-signature; name=signature.asc\n\nSIG\n--BB--\n",
       "Signed words.",
       {{"signature.asc", "application/pgp-signature", "SIG"}}},
      {"no blank line after a part's headers",
       "From: a@example.org\nContent-Type: multipart/mixed; boundary=BB\n\n--BB\nContent-Type: text/plain\n"
       "Hello there.\n--BB\nContent-Type: application/octet-stream; name=x.bin\nContent-Transfer-Encoding: base64\n"
       "AAECAw==\n--BB--\n",
       "Hello there.",
       {{"x.bin", "application/octet-stream", std::string("\0\1\2\3", 4)}}},
      {"no blank line after the message's headers",
       "From: a@example.org\nSubject: s\nJust the body.\n", "Just the body.", {}},
      {"blank lines and spaces before the first header",
       "\r\n  \r\nFrom: a@example.org\r\nSubject: s\r\n\r\nBody after white space.\r\n", "Body after white space.", {}},
      {"a type without a slash",
       "From: a@example.org\nContent-Type: multipart/mixed; boundary=BB\n\n--BB\nContent-Type: text/plain\n\n"
       "See the archive.\n--BB\nContent-Type: application-x-gzip; name=logs.gz\n\nGZ\n--BB--\n",
       "See the archive.",
       {{"logs.gz", "text/plain", "GZ"}}},
      {"a whole letter typed without a slash",
       "From: a@example.org\nContent-Type: text; charset=utf-8\n\nТекст письма.\n", "Текст письма.", {}},
  };
  for (const auto& c : cases) {
    auto m = parse(c.raw);
    EXPECT_EQ(m.body_text, c.text) << c.name;
    EXPECT_EQ(attachments_of(m), c.attachments) << c.name;
    EXPECT_EQ(m.from_email, "a@example.org") << c.name;
  }
}

TEST(MailAsItArrivesTest, AttachedMessageIsKeptAsReceived) {
  // The line break before a boundary line belongs to the boundary (RFC 2046).
  const std::string inner = "From: b@example.org\r\nSubject: inner\r\nX-Kept: yes\r\n\r\nInner body.";
  auto m = parse("From: a@example.org\r\nContent-Type: multipart/mixed; boundary=BB\r\n\r\n--BB\r\n"
                 "Content-Type: text/plain\r\n\r\nForwarding.\r\n--BB\r\nContent-Type: message/rfc822\r\n\r\n" +
                 inner + "\r\n--BB--\r\n");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].content_type, "message/rfc822");
  EXPECT_EQ(m.attachments[0].data, inner);
}

TEST(MailAsItArrivesTest, NulNeverCutsText) {
  auto raw_nul = parse("From: a@example.org\nSubject: one\0two\n\nfirst\0second\n"s);
  EXPECT_EQ(raw_nul.subject, "one\uFFFDtwo");
  EXPECT_EQ(raw_nul.body_text, "first\uFFFDsecond");

  auto qp = parse("From: a@example.org\nSubject: =?utf-8?Q?one=00two?=\nContent-Transfer-Encoding: quoted-printable\n\n"
                  "first=00second\n");
  EXPECT_EQ(qp.subject, "one\uFFFDtwo");
  EXPECT_EQ(qp.body_text, "first\uFFFDsecond");

  // A sender address with a NUL in it would key a wrong chat: it is refused.
  auto address = parse("From: Anna <anna@example.org\0evil.example>\nTo: b@example.org\n\nx\n"s);
  EXPECT_EQ(address.from_email, "");
}

TEST(MailAsItArrivesTest, UndeclaredCharsetIsDetected) {
  struct Case {
    std::string name;
    std::string headers;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"windows-1251 without charset", "", in_charset(kRussian, "WINDOWS-1251"), kRussian},
      {"KOI8-R without charset", "", in_charset(kRussian, "KOI8-R"), kRussian},
      {"us-ascii over 8-bit text", "Content-Type: text/plain; charset=us-ascii\n", in_charset(kRussian, "WINDOWS-1251"),
       kRussian},
      {"UTF-8 without charset", "", kRussian, kRussian},
      {"HTML naming its charset in a meta element", "Content-Type: text/html\n",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\"></head><body><p>" +
           in_charset("Привет", "KOI8-R") + "</p></body></html>",
       "Привет"},
      {"a charset nobody knows", "Content-Type: text/plain; charset=unknown-8bit\n",
       in_charset(kRussian, "WINDOWS-1251"), kRussian},
      {"declared UTF-16 whose bytes are all below 0x80",
       "Content-Type: text/plain; charset=utf-16le\nContent-Transfer-Encoding: base64\n", "HwRABDgEMgQ1BEIEIAA8BDgEQAQ=",
       "Привет мир"},
      {"a raw 8-bit subject", "Subject: " + in_charset(kRussian, "WINDOWS-1251") + "\n", "x", "x"},
  };
  for (const auto& c : cases) {
    auto m = parse("From: a@example.org\n" + c.headers + "\n" + c.body + "\n");
    EXPECT_EQ(m.body_text, c.expected) << c.name;
    if (c.headers.rfind("Subject", 0) == 0) {
      EXPECT_EQ(m.subject, kRussian) << c.name;
    }
  }
}

// A decoded body handed over whole is kept as it is only where reading a copy of it would give the
// same bytes: UTF-8 under a charset that reads it otherwise is still converted.
TEST(MailAsItArrivesTest, AGivenUpBodyReadsAsACopyOfItDoes) {
  const std::string koi8 = in_charset(kRussian, "KOI8-R");
  const std::string utf16_ascii_bytes = "\x1f\x04\x40\x04\x38\x04";  // "При" in UTF-16LE: no NUL, no 8-bit byte
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {kRussian, std::nullopt},   {kRussian, "utf-8"},         {kRussian, " UTF-8*ru "},
      {kRussian, "us-ascii"},     {kRussian, "koi8-r"},        {kRussian, "windows-1251"},
      {kRussian, "iso-8859-5"},   {kRussian, "unknown-8bit"},  {koi8, std::nullopt},
      {koi8, "utf-8"},            {"plain", "koi8-r"},         {"plain", std::nullopt},
      {utf16_ascii_bytes, "utf-16le"}, {"a\0b", std::nullopt}, {"a\0b", "utf-8"},
      {"\xd0", std::nullopt},     {"", "utf-8"}};
  for (const auto& [bytes, declared] : cases) {
    const auto charset = declared ? std::optional<std::string_view>(*declared) : std::nullopt;
    const std::string copied = mime::text_to_utf8(std::string_view(bytes), charset);
    EXPECT_EQ(mime::text_to_utf8(std::string(bytes), charset), copied) << declared.value_or("(none)") << ": " << bytes;
  }
}

TEST(MailAsItArrivesTest, SmallHeaderOddities) {
  auto bare = parse("From: Big Bug bb@bug.com\n\nx\n");
  EXPECT_EQ(bare.from_email, "bb@bug.com");
  EXPECT_EQ(bare.from_name, "Big Bug");

  auto zone = parse("From: a@example.org\nDate: Tue, 1 Jul 2003 10:52:37 cst\n\nx\n");
  EXPECT_EQ(zone.date, "2003-07-01T16:52:37Z");

  auto noscript = parse("From: a@example.org\nContent-Type: text/html\n\n"
                        "<p>Top</p><noscript><p>Enable images</noscript><p>The rest of the letter.</p>\n");
  EXPECT_THAT(noscript.body_text, HasSubstr("The rest of the letter."));
  EXPECT_THAT(noscript.body_html.value_or(""), HasSubstr("The rest of the letter."));
}

}  // namespace
}  // namespace wrenpost
