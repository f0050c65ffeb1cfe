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

// Turns UTF-8 text into the bytes of a letter written in `charset`. The text must be expressible
// in that charset, because g_convert gives back NULL for a character it cannot convert.
std::string in_charset(const std::string& utf8, const char* charset) {
  gsize written = 0;
  char* bytes = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset, "UTF-8", nullptr, &written, nullptr);
  // The length comes from `written` and not from a terminator, so zero bytes inside the result
  // would be kept. The buffer belongs to the caller, hence the copy before g_free.
  std::string out(bytes, written);
  g_free(bytes);
  return out;
}

// The part of a parsed attachment that most tests compare as one value. The content id and the
// inline flag are left out, so a test that cares about them reads them from the message itself.
struct Attachment {
  std::string filename;
  std::string content_type;
  std::string data;
  // gMock's ElementsAre and the vector comparisons in EXPECT_EQ both need this operator.
  bool operator==(const Attachment&) const = default;
};

// Keeps the parser's order, so comparing the result with a list checks the number and order of
// attachments as well as their contents.
std::vector<Attachment> attachments_of(const mime::ParsedMessage& m) {
  std::vector<Attachment> out;
  for (const auto& a : m.attachments) out.push_back({a.filename, a.content_type, a.data});
  return out;
}

// Parses a letter that has to be readable. A failure is recorded together with the raw letter and
// an empty message is returned, so the calling test goes on and its own expectations fail too
// instead of reading a missing value. No arrival time is passed.
mime::ParsedMessage parse(const std::string& raw) {
  auto parsed = mime::parse_message(raw, std::nullopt);
  EXPECT_TRUE(parsed.ok()) << raw;
  return parsed.ok() ? *parsed : mime::ParsedMessage{};
}

// A whole sentence gives charset detection enough letters to weigh. It contains "ё", whose byte
// lies apart from the rest of the alphabet in both windows-1251 and KOI8-R.
const std::string kRussian = "Привет! Завтра встречаемся в офисе в десять часов, не забудь взять отчёт и документы.";

// Padding ends one word's Base64, not the whole run: "SGVsbG8=" gives "Hello" and the next word
// gives " World" with its own leading space. A decoder that joined the two payloads and stopped at
// the first "=" would return "Hello" alone.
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
  // The first letter is the Cyrillic А, bytes D0 90, and not a Latin A. The bytes of both words
  // must be joined before conversion, as neither D0 nor 90 is a character by itself.
  EXPECT_EQ(m.to[0].name, "Аnna");  // a character split across two words
  ASSERT_EQ(m.attachments.size(), 1u);
  // Encoded words are decoded inside a quoted parameter too, with the same rule for padding in the
  // middle.
  EXPECT_EQ(m.attachments[0].filename, "отчёт.pdf");
}

// A mixed letter shows its text parts on both sides of a picture, and a picture that no HTML
// refers to must appear among the attachments, or the reader would never learn of it.
TEST(MailAsItArrivesTest, EveryTextPartShowsAndUnplacedPicturesAreListed) {
  // Used in two letters below. It ends with a line break so that the "--B" appended after it
  // starts a line and is seen as a boundary; its four Base64 characters decode to the three bytes
  // FF D8 FF.
  const std::string photo = "Content-Type: image/jpeg\nContent-Disposition: inline; filename=photo.jpg\n"
                            "Content-Transfer-Encoding: base64\n\n/9j/\n";
  auto m = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                 "Content-Type: text/plain\n\nBefore the photo.\n--B\n" + photo +
                 "--B\nContent-Type: text/plain\n\nAfter the photo.\n--B--\n");
  EXPECT_THAT(m.body_text, HasSubstr("Before the photo."));
  EXPECT_THAT(m.body_text, HasSubstr("After the photo."));
  // HTML is produced although both text parts are plain. The empty fallback turns missing HTML
  // into a failed match instead of a read of an empty optional.
  EXPECT_THAT(m.body_html.value_or(""), HasSubstr("After the photo."));
  EXPECT_THAT(attachments_of(m), ElementsAre(Attachment{"photo.jpg", "image/jpeg", "\xFF\xD8\xFF"}));

  // With no text part at all the picture is still listed.
  auto only_photo = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n" + photo + "--B--\n");
  EXPECT_THAT(attachments_of(only_photo), ElementsAre(Attachment{"photo.jpg", "image/jpeg", "\xFF\xD8\xFF"}));

  // A plain part joined to an HTML one has to be escaped on the way: "<part>" is text its sender
  // typed and would vanish as an unknown tag if it were pasted in as it stands.
  auto html_and_text = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                             "Content-Type: text/html\n\n<p>First <b>part</b></p>\n--B\n"
                             "Content-Type: text/plain\n\nSecond <part>\n--B--\n");
  EXPECT_THAT(html_and_text.body_html.value_or(""), HasSubstr("<b>part</b>"));
  EXPECT_THAT(html_and_text.body_html.value_or(""), HasSubstr("Second &lt;part&gt;"));
}

// The HTML keeps its "cid:" reference and the picture is listed as well, with the inline flag set,
// so a caller can both place it and offer it as a file.
TEST(MailAsItArrivesTest, PhotoPlacedByContentIdInMixedIsListed) {
  auto m = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                 "Content-Type: text/html\n\n<p>Our cat:</p><img src=\"cid:cat@home\">\n--B\n"
                 "Content-Type: image/jpeg\nContent-ID: <cat@home>\nContent-Disposition: inline\n"
                 "Content-Transfer-Encoding: base64\n\n/9j/\n--B--\n");
  EXPECT_THAT(m.body_html.value_or(""), HasSubstr("cid:cat@home"));
  ASSERT_EQ(m.attachments.size(), 1u);
  // The angle brackets of the header are dropped, which makes the id equal to what follows "cid:"
  // in the img element.
  EXPECT_EQ(m.attachments[0].content_id, "cat@home");
  EXPECT_TRUE(m.attachments[0].is_inline);
  EXPECT_EQ(m.attachments[0].data, "\xFF\xD8\xFF");
}

// Text parts are shown once each and never run into each other: one part of an alternative, a
// plain copy beside an HTML one in a mixed once, and joined parts on lines of their own.
TEST(MailAsItArrivesTest, TextPartsAreShownOnceAndApart) {
  // Both alternatives have the same type, so position alone decides: the last one is taken, as
  // senders put the preferred form last.
  auto alternative = parse("From: a@example.org\nContent-Type: multipart/alternative; boundary=A\n\n--A\n"
                           "Content-Type: text/plain\n\nThe first reading.\n--A\n"
                           "Content-Type: text/plain\n\nThe second reading.\n--A--\n");
  EXPECT_EQ(alternative.body_text, "The second reading.");
  EXPECT_THAT(alternative.body_html.value_or(""), Not(HasSubstr("first")));

  // The br element reads as a line break, so the HTML says exactly what the plain part says.
  // Joining them without noticing this would show the greeting twice.
  auto copies = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                      "Content-Type: text/plain\n\nHello Anna,\nsee you at ten.\n--B\n"
                      "Content-Type: text/html\n\n<p>Hello Anna,<br>see you at ten.</p>\n--B--\n");
  EXPECT_EQ(copies.body_text, "Hello Anna,\nsee you at ten.");

  // A span does not end a line by itself, so without a separator added at the joint the text would
  // run together as "First partSecond part".
  auto joined = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                      "Content-Type: text/html\n\n<span>First part</span>\n--B\n"
                      "Content-Type: text/plain\n\nSecond part\n--B--\n");
  EXPECT_EQ(joined.body_text, "First part\nSecond part");
}

// Only a word with a local part and a domain, and neither ":" nor ";", is an address: what is left
// of an undisclosed-recipients group or of words nobody can decode would make a group chat.
TEST(MailAsItArrivesTest, LeftoversOfGroupsAndWordsAreNoAddresses) {
  // The first value does contain "@" and a domain, so it is the ":" and ";" that rule it out. The
  // next three contain no "@", and the last has nothing before it.
  const std::string to_values[] = {
      "<Undisclosed-Recipient:@example.org;>",
      "undisclosed-recipients:;",
      "=?x-unknown?Q?=E4=F6?= =?x-unknown?Q?=FC?=",
      "recipients",
      "<@example.org>",
  };
  for (const auto& to : to_values) {
    auto m = parse("From: Anna <anna@example.org>\nTo: " + to + "\n\nx\n");
    EXPECT_TRUE(m.to.empty()) << to;
    // A useless To header must not cost the letter its sender.
    EXPECT_EQ(m.from_email, "anna@example.org") << to;
  }
  // The rule works per address and not per header: the good recipient stays when the leftover
  // beside it is dropped.
  auto mixed = parse("From: anna@example.org\nTo: Boris <boris@example.org>, <Undisclosed-Recipient:@example.org;>\n\nx\n");
  ASSERT_EQ(mixed.to.size(), 1u);
  EXPECT_EQ(mixed.to[0].email, "boris@example.org");
}

// Covers how an attachment gets its name and type when the sender's headers are damaged, missing
// or incomplete.
TEST(MailAsItArrivesTest, AttachmentKindsAndNames) {
  // A name cut by the sender inside a UTF-8 character keeps its readable words.
  auto cut = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                   "Content-Type: text/plain\n\nx\n--B\nContent-Type: application/pdf; name=\""
                   "Отчёт за май\xd0\"\n\n%PDF\n--B--\n");
  ASSERT_EQ(cut.attachments.size(), 1u);
  // The stray D0 opens a two-byte character that never ends. It becomes one replacement character
  // and the words before it are untouched.
  EXPECT_EQ(cut.attachments[0].filename, "Отчёт за май\uFFFD");

  // Parts of a digest are messages unless they say otherwise.
  const std::string first = "From: b@example.org\nSubject: one\n\nFirst.";
  const std::string second = "From: c@example.org\nSubject: two\n\nSecond.";
  // The empty line straight after each "--D" means that the parts have no headers, so their type
  // comes from the default of the enclosing multipart and not from text/plain.
  auto digest = parse("From: list@example.org\nContent-Type: multipart/digest; boundary=D\n\n--D\n\n" + first +
                      "\n--D\n\n" + second + "\n--D--\n");
  // A nameless attachment is called "вложение-" with a number starting at 1. The data is the whole
  // message, headers included.
  EXPECT_EQ(attachments_of(digest), (std::vector<Attachment>{{"вложение-1", "message/rfc822", first},
                                                             {"вложение-2", "message/rfc822", second}}));

  // A nameless invitation keeps the extension a calendar opens it by.
  auto invitation = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                          "Content-Type: text/plain\n\nSee you.\n--B\nContent-Type: text/calendar; method=REQUEST\n"
                          "Content-Disposition: attachment\n\nBEGIN:VCALENDAR\n--B--\n");
  // The number counts attachments and not parts: the invitation is the second part of the letter
  // but the first attachment. Its disposition also keeps the calendar source out of the body text.
  EXPECT_EQ(attachments_of(invitation),
            (std::vector<Attachment>{{"вложение-1.ics", "text/calendar", "BEGIN:VCALENDAR"}}));
}

// A letter over the tree's size limit only through its pasted pictures is read as HTML all the
// same: the pictures stay and its table cells stay apart.
TEST(MailAsItArrivesTest, LargePastedPicturesKeepTheLetterHtml) {
  // Nine MiB of a valid Base64 character make the letter large while its actual markup stays tiny.
  const std::string picture = "data:image/png;base64," + std::string(9u << 20, 'A');
  auto m = parse("From: bank@example.org\nContent-Type: text/html; charset=utf-8\n\n"
                 "<table><tr><td>Выписка по счёту</td><td>01.12.2026</td></tr></table><img src=\"" + picture + "\">\n");
  ASSERT_TRUE(m.body_html.has_value());
  // Surviving td tags show that the letter was not reduced to bare text, which is what happens to
  // the huge HTML letter of the memory test, whose body_html is absent.
  EXPECT_THAT(*m.body_html, HasSubstr("<td>01.12.2026</td>"));
  EXPECT_THAT(*m.body_html, HasSubstr(picture));
  EXPECT_THAT(m.body_text, HasSubstr("Выписка по счёту"));
}

// Each case breaks one rule of the message format and states what must still be recovered. The
// same three checks run for all of them: body text, attachments and sender.
TEST(MailAsItArrivesTest, BrokenStructureStillGivesTextAndAttachments) {
  // `name` only labels a failure. `text` is compared exactly, so stray line breaks or leftover
  // header lines in the body fail the case.
  struct Case {
    std::string name;
    std::string raw;
    std::string text;
    std::vector<Attachment> attachments;
  };
  // In the signed letters a damaged parameter must not hide the boundary after it, or the
  // structure would be lost. The binary attachment is built with an explicit length because its
  // first byte is zero and a plain literal would give an empty string. A type without a slash is
  // reported as text/plain, yet the named part stays an attachment instead of joining the body,
  // while the unnamed letter typed "text" is shown and read in its declared charset.
  const Case cases[] = {
      {"parameter without a value before the boundary",
       "From: a@example.org\nContent-Type: multipart/signed; protocol=\"application/pgp-signature\"; protected;"
       " boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\nSigned words.\n--BB\n"
       "Content-Type: application/pgp-signature; name=signature.asc\n\nSIG\n--BB--\n",
       "Signed words.",
       {{"signature.asc", "application/pgp-signature", "SIG"}}},
      {"beside it a parameter whose name is too long to fold",
       "From: a@example.org\nContent-Type: multipart/signed; protocol=\"application/pgp-signature\"; " +
           std::string(70, 'C') + "=\"\xE5\xF1\"; protected; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\nSigned words.\n"
           "--BB\nContent-Type: application/pgp-signature; name=signature.asc\n\nSIG\n--BB--\n",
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

// A header line without a colon is a fold whose indentation got lost when more headers follow it;
// only a line followed by no header before the blank line starts the content.
TEST(MailAsItArrivesTest, BrokenFoldKeepsTheHeadersAfterIt) {
  // The line "that wrapped without indentation" is followed by Date, so it continues the
  // diagnostic header. Taking it for content would lose the date, message id and subject and put
  // them into the body.
  auto top = parse("From: a@example.org\nX-Relay-Diagnostic: checked by the relay on its way with a result\n"
                   "that wrapped without indentation\nDate: Tue, 1 Jul 2003 10:52:37 +0200\n"
                   "Message-ID: <fold@example.org>\nSubject: Folded\n\nThe body.\n");
  EXPECT_EQ(top.body_text, "The body.");
  EXPECT_EQ(top.message_id, "<fold@example.org>");
  // 10:52:37 at +0200 is 08:52:37 in UTC.
  EXPECT_EQ(top.date, "2003-07-01T08:52:37Z");
  EXPECT_EQ(top.subject, "Folded");

  // The same rule inside a part. If the unindented name line started the content, the transfer
  // encoding after it would not be read, and the data would remain "JVBERg==" instead of "%PDF".
  auto part = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                    "Content-Type: text/plain\n\nSee the report.\n--B\nContent-Type: application/pdf;\n"
                    "name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERg==\n--B--\n");
  EXPECT_EQ(part.body_text, "See the report.");
  EXPECT_EQ(attachments_of(part), (std::vector<Attachment>{{"report.pdf", "application/pdf", "%PDF"}}));
}

// The last byte before a boundary line stays the part's when its line break is a bare LF and the
// boundary line's a CRLF.
TEST(MailAsItArrivesTest, MixedLineBreaksBeforeABoundaryKeepTheLastByte) {
  // The break before the second "--B" is one byte, though that boundary line itself ends in two. A
  // parser that judged by the line's own ending would cut two bytes and leave "hello worl".
  auto m = parse("From: a@example.org\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                 "Content-Type: text/plain\n\nhello world\n--B\r\n"
                 "Content-Type: application/octet-stream; name=seven.bin\n\nseven b\n--B--\r\n");
  EXPECT_EQ(m.body_text, "hello world");
  // The closing boundary repeats the mixture; here the final "b" is the byte at risk.
  EXPECT_EQ(attachments_of(m), (std::vector<Attachment>{{"seven.bin", "application/octet-stream", "seven b"}}));
}

// A forwarded letter is handed on as bytes and not rebuilt from its parsed form.
TEST(MailAsItArrivesTest, AttachedMessageIsKeptAsReceived) {
  // The line break before a boundary line belongs to the boundary (RFC 2046).
  const std::string inner = "From: b@example.org\r\nSubject: inner\r\nX-Kept: yes\r\n\r\nInner body.";
  auto m = parse("From: a@example.org\r\nContent-Type: multipart/mixed; boundary=BB\r\n\r\n--BB\r\n"
                 "Content-Type: text/plain\r\n\r\nForwarding.\r\n--BB\r\nContent-Type: message/rfc822\r\n\r\n" +
                 inner + "\r\n--BB--\r\n");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].content_type, "message/rfc822");
  // Exact equality covers the CRLF line breaks, the order of the headers and the one the parser
  // has no use for.
  EXPECT_EQ(m.attachments[0].data, inner);
}

// A zero byte, raw or encoded, becomes a replacement character, and the text after it is kept.
TEST(MailAsItArrivesTest, NulNeverCutsText) {
  // The `s` suffix gives the literal its full length. Without it the conversion from a C string
  // would stop at the first zero byte and the parser would be given half a subject and no body.
  auto raw_nul = parse("From: a@example.org\nSubject: one\0two\n\nfirst\0second\n"s);
  EXPECT_EQ(raw_nul.subject, "one\uFFFDtwo");
  EXPECT_EQ(raw_nul.body_text, "first\uFFFDsecond");

  // Here the zero byte appears only after decoding, from "=00" in an encoded word and in a
  // quoted-printable body, so a replacement made on the raw letter alone would miss it.
  auto qp = parse("From: a@example.org\nSubject: =?utf-8?Q?one=00two?=\nContent-Transfer-Encoding: quoted-printable\n\n"
                  "first=00second\n");
  EXPECT_EQ(qp.subject, "one\uFFFDtwo");
  EXPECT_EQ(qp.body_text, "first\uFFFDsecond");

  // A sender address with a NUL in it would key a wrong chat: it is refused.
  auto address = parse("From: Anna <anna@example.org\0evil.example>\nTo: b@example.org\n\nx\n"s);
  EXPECT_EQ(address.from_email, "");
}

// Covers bodies whose charset is missing, wrong, unknown or named only inside the HTML.
TEST(MailAsItArrivesTest, UndeclaredCharsetIsDetected) {
  // `headers` holds complete lines with their line breaks, or nothing; the loop adds From before
  // it and the blank line after it.
  struct Case {
    std::string name;
    std::string headers;
    std::string body;
    std::string expected;
  };
  // Declaring us-ascii over 8-bit bytes counts as no declaration. The UTF-16 case is the reverse:
  // its bytes all pass for ASCII, so a shortcut that leaves such text alone would skip a
  // conversion the header rightly asks for.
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
    // The case with a raw subject has a trivial body, so the subject is what it is about; the
    // other cases have none.
    if (c.headers.rfind("Subject", 0) == 0) {
      EXPECT_EQ(m.subject, kRussian) << c.name;
    }
  }
}

// Text without a declared charset, a few words as well as a paragraph, comes out as it was written
// in each charset mail really uses.
TEST(MailAsItArrivesTest, ShortAndLongUndeclaredTextInEachCharset) {
  struct Case {
    const char* charset;
    std::string text;
  };
  const std::string french = "Bonjour, je vous écris à propos de la réunion de demain. Merci beaucoup, à bientôt.";
  // Both Cyrillic charsets put letters on the same byte values, so validity cannot decide. "Акт"
  // in windows-1251 is C0 EA F2, which KOI8-R reads as "юЙР": letters again, but an unlikely word.
  // "Café" is as hard, with a single 8-bit byte to judge by.
  const Case cases[] = {
      {"WINDOWS-1252", "Café"},
      {"WINDOWS-1252", "Déjà vu"},
      {"WINDOWS-1252", "naïve"},
      {"WINDOWS-1252", "Größe für Dezember"},
      {"WINDOWS-1252", "“Quoted” – and dashed"},
      {"WINDOWS-1252", french},
      {"WINDOWS-1251", "Акт"},
      {"WINDOWS-1251", "Ок, спасибо!\nДо встречи."},
      {"WINDOWS-1251", "Счёт на оплату"},
      {"WINDOWS-1251", kRussian},
      {"KOI8-R", "Акт"},
      {"KOI8-R", "Ок, спасибо!\nДо встречи."},
      {"KOI8-R", "Счёт на оплату"},
      {"KOI8-R", kRussian},
      {"SHIFT_JIS", "今日は会議がありますので、資料を準備してください。よろしくお願いします。"},
      {"EUC-JP", "今日は会議がありますので、資料を準備してください。よろしくお願いします。"},
      {"GB18030", "我们明天上午十点在会议室开会，请准时参加并带上相关的文件和资料。"},
      {"EUC-KR", "안녕하세요, 내일 회의는 오전 열 시에 시작합니다. 자료를 준비해 주세요."},
  };
  for (const auto& c : cases) {
    const std::string bytes = in_charset(c.text, c.charset);
    EXPECT_EQ(mime::text_to_utf8(std::string_view(bytes), std::nullopt), c.text) << c.charset << ": " << c.text;
    // The same bytes go through a whole letter, to show that the body path guesses as the direct
    // call does. The line break added at the end is not part of the body text.
    EXPECT_EQ(parse("From: a@example.org\n\n" + bytes + "\n").body_text, c.text) << c.charset << ": " << c.text;
  }
}

// One byte the declared charset does not define costs that character only, in a body as in an
// encoded word.
TEST(MailAsItArrivesTest, DeclaredCharsetSurvivesABadByte) {
  // `charset` is written into the Content-Type header as it stands; `bytes` is the damaged body.
  struct Case {
    const char* charset;
    std::string bytes;
    std::string expected;
  };
  const std::string jis = in_charset("日本語", "ISO-2022-JP");
  // 81 has no meaning in windows-1252; it stands in a literal of its own because a following "D"
  // would be taken as another hex digit. The two cut texts lose their last byte, leaving half a
  // character: four Chinese characters of two bytes become three and one replacement. In the
  // Japanese mail an unknown escape costs the escape byte alone, and the valid one after it still
  // switches the charset.
  const Case cases[] = {
      {"windows-1252", in_charset("Größe für ", "WINDOWS-1252") + "\x81" + in_charset("Dezember", "WINDOWS-1252"),
       "Größe für \uFFFDDezember"},
      {"gb18030", in_charset("你好世界", "GB18030").substr(0, in_charset("你好世界", "GB18030").size() - 1),
       "你好世\uFFFD"},
      {"shift_jis", in_charset("こんにちは", "SHIFT_JIS").substr(0, in_charset("こんにちは", "SHIFT_JIS").size() - 1),
       "こんにち\uFFFD"},
      {"iso-2022-jp", "Hello \x1b$Z " + jis, "Hello \uFFFD$Z 日本語"},
  };
  for (const auto& c : cases) {
    auto m = parse("From: a@example.org\nContent-Type: text/plain; charset=" + std::string(c.charset) + "\n\n" +
                   c.bytes + "\n");
    EXPECT_EQ(m.body_text, c.expected) << c.charset;
  }
  auto word = parse("From: =?windows-1252?Q?J=F6rg_=81M=FCller?= <j@example.org>\n"
                    "Subject: =?windows-1252?Q?Gr=F6=DFe_f=FCr_=81Dezember?=\n\nx\n");
  EXPECT_EQ(word.subject, "Größe für \uFFFDDezember");
  EXPECT_EQ(word.from_name, "Jörg \uFFFDMüller");
}

// Raw 8-bit bytes inside an encoded word are in the word's charset; those outside any word are
// guessed apart from it.
TEST(MailAsItArrivesTest, RawBytesInsideAnEncodedWordAreReadOnce) {
  // F6 in the first subject word is "ö" by the word's own charset, while the bytes after "und" are
  // windows-1251. Converting the line first and decoding the word afterwards would read "ö" twice
  // and give "Ã¶".
  auto m = parse("From: =?iso-8859-1?Q?J\xf6rg?= <joerg@example.org>\n"
                 "To: =?koi8-r?Q?\xe1\xce\xce\xc1?= <anna@example.org>\n"
                 "Subject: =?iso-8859-1?Q?Die_Fr\xf6sche?= und " + in_charset("Привет", "WINDOWS-1251") + "\n\nx\n");
  EXPECT_EQ(m.from_name, "Jörg");
  ASSERT_EQ(m.to.size(), 1u);
  EXPECT_EQ(m.to[0].name, "Анна");
  EXPECT_EQ(m.subject, "Die Frösche und Привет");
}

// A decoded body handed over whole is kept as it is only where reading a copy of it would give the
// same bytes: UTF-8 under a charset that reads it otherwise is still converted.
TEST(MailAsItArrivesTest, AGivenUpBodyReadsAsACopyOfItDoes) {
  const std::string koi8 = in_charset(kRussian, "KOI8-R");
  const std::string utf16_ascii_bytes = "\x1f\x04\x40\x04\x38\x04";  // "При" in UTF-16LE: no NUL, no 8-bit byte
  // The pairs mix valid UTF-8, KOI8-R, pure ASCII, a lone lead byte and empty text with right,
  // wrong, oddly written and absent declarations.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {kRussian, std::nullopt},   {kRussian, "utf-8"},         {kRussian, " UTF-8*ru "},
      {kRussian, "us-ascii"},     {kRussian, "koi8-r"},        {kRussian, "windows-1251"},
      {kRussian, "iso-8859-5"},   {kRussian, "unknown-8bit"},  {koi8, std::nullopt},
      {koi8, "utf-8"},            {"plain", "koi8-r"},         {"plain", std::nullopt},
      {utf16_ascii_bytes, "utf-16le"}, {"a\0b", std::nullopt}, {"a\0b", "utf-8"},
      {"\xd0", std::nullopt},     {"", "utf-8"}};
  for (const auto& [bytes, declared] : cases) {
    const auto charset = declared ? std::optional<std::string_view>(*declared) : std::nullopt;
    // The reading of a view is the reference, so the test proves that both calls agree and not
    // that either result is the right text.
    const std::string copied = mime::text_to_utf8(std::string_view(bytes), charset);
    // The temporary string gives up its buffer, which allows the callee to return it unconverted.
    EXPECT_EQ(mime::text_to_utf8(std::string(bytes), charset), copied) << declared.value_or("(none)") << ": " << bytes;
  }
}

// Small deviations in otherwise ordinary letters.
TEST(MailAsItArrivesTest, SmallHeaderOddities) {
  // Without angle brackets the last word is the address and the words before it are the name.
  auto bare = parse("From: Big Bug bb@bug.com\n\nx\n");
  EXPECT_EQ(bare.from_email, "bb@bug.com");
  EXPECT_EQ(bare.from_name, "Big Bug");

  auto zone = parse("From: a@example.org\nDate: Tue, 1 Jul 2003 10:52:37 cst\n\nx\n");
  // The zone name is accepted in lower case: cst is six hours behind UTC, so 10:52:37 becomes
  // 16:52:37.
  EXPECT_EQ(zone.date, "2003-07-01T16:52:37Z");

  // The paragraph inside noscript is never closed. The text after the element must survive in both
  // forms of the body.
  auto noscript = parse("From: a@example.org\nContent-Type: text/html\n\n"
                        "<p>Top</p><noscript><p>Enable images</noscript><p>The rest of the letter.</p>\n");
  EXPECT_THAT(noscript.body_text, HasSubstr("The rest of the letter."));
  EXPECT_THAT(noscript.body_html.value_or(""), HasSubstr("The rest of the letter."));
}

}  // namespace
}  // namespace wrenpost
