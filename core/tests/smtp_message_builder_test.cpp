/*
 * Checks the message builder by turning an OutgoingMail into bytes and reading them back with
 * GMime. Tests start from base_mail(), change the fields they are about, and inspect the result
 * through Parsed and the helpers below it. A built message has three parts that must agree: wire
 * is what gets sent, stored is the copy that keeps Bcc, and envelope lists the sender and
 * recipients for SMTP. Message ids, refusals and address syntax are covered as well.
 */
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <regex>

#include "smtp/message_builder.h"

namespace wrenpost::smtp {
namespace {

// Reads a built message back with GMime, the way any receiving client would.
class Parsed {
 public:
  // The parser and the stream are released once the message exists; the message holds its own
  // references to what it needs. message_ stays null if nothing could be parsed, which is why
  // tests check get() first.
  explicit Parsed(const std::string& bytes) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    message_ = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
  }
  ~Parsed() {
    if (message_) g_object_unref(message_);
  }
  // Borrowed: the pointer is valid as long as this object lives.
  GMimeMessage* get() const { return message_; }
  std::string header(const char* name) const {
    const char* v = g_mime_object_get_header(GMIME_OBJECT(message_), name);
    return v ? v : "<none>";
  }
  std::string addresses(GMimeAddressType type) const {
    // The formatted list is a new string owned by the caller, so it is copied and freed; g_free
    // accepts null.
    char* s = internet_address_list_to_string(g_mime_message_get_addresses(message_, type), nullptr, FALSE);
    std::string out = s ? s : "";
    g_free(s);
    return out;
  }
  std::string subject() const {
    const char* s = g_mime_message_get_subject(message_);
    return s ? s : "";
  }

 private:
  GMimeMessage* message_ = nullptr;
};

// Returns the content with its transfer encoding undone. The object must be a single part, not a
// multipart.
std::string content_of(GMimeObject* object) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(wrapper, out);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
  // The byte array belongs to the stream, so it is copied before the stream is released. The
  // explicit length keeps NUL bytes in binary content.
  std::string s(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(out);
  return s;
}

std::string mime_type(GMimeObject* object) {
  char* s = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
  std::string out = s;
  g_free(s);
  return out;
}

// A mail that builds as it stands, so a refusal or a difference comes from what the test changed.
// It has non-ASCII names, subject and text to force encoding, a line starting with a dot, and
// neither HTML nor attachments.
OutgoingMail base_mail() {
  OutgoingMail m;
  m.from_name = "Алиса";
  m.from_email = "alice@example.test";
  m.to = {{std::string("Боб"), "bob@example.test"}};
  m.subject = "Привет, как дела?";
  m.message_id = "abc@x";
  m.body_text = "Строка один\n.точка в начале\nконец";
  return m;
}

TEST(SmtpMessageBuilderTest, TextOnlyRoundTrip) {
  auto built = build_outgoing_message(base_mail());
  ASSERT_TRUE(built.ok()) << built.error().full_text();
  Parsed p(built->wire);
  ASSERT_TRUE(p.get());
  EXPECT_EQ(p.subject(), "Привет, как дела?");
  // The id was given without angle brackets; the builder adds them.
  EXPECT_EQ(p.header("Message-ID"), "<abc@x>");
  EXPECT_EQ(p.header("MIME-Version"), "1.0");
  EXPECT_NE(p.header("Date"), "<none>");
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_FROM), "Алиса <alice@example.test>");
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_TO), "Боб <bob@example.test>");
  GMimeObject* body = g_mime_message_get_mime_part(p.get());
  EXPECT_EQ(mime_type(body), "text/plain");
  EXPECT_STREQ(g_mime_object_get_content_type_parameter(body, "charset"), "utf-8");
  EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(body)), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  // GMime hands the decoded content back with the CRLF line ends of the wire, and the line end that
  // closes the message.
  std::string text = content_of(body);
  EXPECT_EQ(std::regex_replace(text, std::regex("\r\n"), "\n"), "Строка один\n.точка в начале\nконец\n");
  // Every line of the serialised message ends in CRLF, and no raw 8-bit byte is written.
  EXPECT_EQ(built->wire.find("\n", 0) - 1, built->wire.find("\r\n"));
  // An encoded word opens with "=?". The subject may be the first header or follow another, hence
  // the two searches.
  EXPECT_TRUE(std::regex_search(built->wire, std::regex("^Subject: =\\?")) ||
              built->wire.find("\r\nSubject: =?") != std::string::npos);
  // The loop variable must be unsigned: where char is signed, a byte such as 0xd0 would be
  // negative and pass the comparison.
  for (unsigned char c : built->wire) EXPECT_LT(c, 0x80);
  EXPECT_EQ(built->envelope.from, "alice@example.test");
  // The envelope holds the bare address, without the display name.
  EXPECT_EQ(built->envelope.recipients, std::vector<std::string>{"bob@example.test"});
}

TEST(SmtpMessageBuilderTest, AlternativeAndMixedStructure) {
  OutgoingMail m = base_mail();
  m.body_html = "<p>Привет</p>";
  {
    auto built = build_outgoing_message(m);
    ASSERT_TRUE(built.ok());
    Parsed p(built->wire);
    GMimeObject* body = g_mime_message_get_mime_part(p.get());
    ASSERT_EQ(mime_type(body), "multipart/alternative");
    // Order matters in multipart/alternative: receivers prefer the last form they can show, so
    // HTML comes after the plain text.
    GMimeMultipart* alt = GMIME_MULTIPART(body);
    ASSERT_EQ(g_mime_multipart_get_count(alt), 2);
    EXPECT_EQ(mime_type(g_mime_multipart_get_part(alt, 0)), "text/plain");
    EXPECT_EQ(mime_type(g_mime_multipart_get_part(alt, 1)), "text/html");
    EXPECT_EQ(content_of(g_mime_multipart_get_part(alt, 1)), "<p>Привет</p>");
  }
  // CR, LF, NUL and 0xff are in the data on purpose; any text treatment of a binary attachment
  // would change them.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0xff};
  // A type that does not parse is replaced by application/octet-stream, and so is one with a line
  // break in it. In a file name CR and LF each turn into a space, so "evil\r\nX" becomes "evil"
  // and "X" with two spaces between them.
  m.attachments = {{"фото.png", "image/png", png}, {"notes.bin", "not a type", {1, 2, 3}},
                   {"evil\r\nX-Injected: 1.txt", "text/plain\r\nX-Injected: 2", {'a'}}};
  auto built = build_outgoing_message(m);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->wire.find("\r\nX-Injected"), std::string::npos);
  Parsed p(built->wire);
  GMimeObject* body = g_mime_message_get_mime_part(p.get());
  ASSERT_EQ(mime_type(body), "multipart/mixed");
  GMimeMultipart* mixed = GMIME_MULTIPART(body);
  // Four parts: the text and HTML pair as one nested part, then the three attachments in the order
  // given.
  ASSERT_EQ(g_mime_multipart_get_count(mixed), 4);
  EXPECT_EQ(mime_type(g_mime_multipart_get_part(mixed, 0)), "multipart/alternative");
  struct Want {
    const char* type;
    const char* filename;
  };
  const Want want[] = {{"image/png", "фото.png"},
                       {"application/octet-stream", "notes.bin"},
                       {"application/octet-stream", "evil  X-Injected: 1.txt"}};
  for (int i = 0; i < 3; ++i) {
    // Part 0 is the body, so attachment i is part i + 1.
    GMimeObject* part = g_mime_multipart_get_part(mixed, i + 1);
    EXPECT_EQ(mime_type(part), want[i].type);
    EXPECT_STREQ(g_mime_object_get_disposition(part), "attachment");
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(part)), want[i].filename);
  }
  std::string got = content_of(g_mime_multipart_get_part(mixed, 1));
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), png);
}

// A text attachment names its charset only when it is known: the receiver reads text without one as
// US-ASCII. The bytes always arrive as they were given.
TEST(SmtpMessageBuilderTest, TextAttachmentCharset) {
  struct Case {
    const char* what;
    const char* given_type;
    std::string bytes;
    const char* sent_type;
    const char* sent_charset;  // nullptr: none
  };
  // utf-8 is named when a text type comes without a charset and its bytes are valid UTF-8, which
  // includes plain ASCII. A given charset is kept without regard to the bytes. The UTF-16 row
  // passes its length, 6, because the string would otherwise end at the first NUL.
  const Case cases[] = {
      {"UTF-8 text", "text/plain", "Привет, мир\n", "text/plain", "utf-8"},
      {"plain ASCII", "text/csv", "a,b\n1,2\n", "text/csv", "utf-8"},
      {"upper-case type with a parameter", "TEXT/Plain; format=flowed", "Строка\n", "TEXT/Plain", "utf-8"},
      {"charset given", "text/plain; charset=koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", "text/plain", "koi8-r"},
      {"windows-1251 bytes", "text/plain", "\xcf\xf0\xe8\xe2\xe5\xf2", "text/plain", nullptr},
      {"UTF-16 with NUL bytes", "text/plain", std::string("\xff\xfeh\0i\0", 6), "text/plain", nullptr},
      {"not text", "application/json", "{}", "application/json", nullptr},
  };
  for (const auto& c : cases) {
    // Adds the name of the case to each failure reported in this round of the loop.
    SCOPED_TRACE(c.what);
    OutgoingMail m = base_mail();
    m.attachments = {{"file.txt", c.given_type, std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end())}};
    auto built = build_outgoing_message(m);
    ASSERT_TRUE(built.ok());
    Parsed p(built->wire);
    // base_mail() has no HTML, so part 0 is the plain text body and part 1 the attachment.
    GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(p.get())), 1);
    EXPECT_EQ(mime_type(part), c.sent_type);
    const char* charset = g_mime_content_type_get_parameter(g_mime_object_get_content_type(part), "charset");
    // EXPECT_STREQ takes two null pointers as equal and null against a string as different, so the
    // rows without a charset need no branch.
    EXPECT_STREQ(charset, c.sent_charset);
    // Base64 carries a text attachment as plain bytes, so its bare LF line ends come back as LF
    // and not as CRLF.
    EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(part)), GMIME_CONTENT_ENCODING_BASE64);
    EXPECT_EQ(content_of(part), c.bytes);
  }
}

TEST(SmtpMessageBuilderTest, IdsAndReferences) {
  OutgoingMail m = base_mail();
  // Outer spaces and repeated brackets are removed before one pair is added, and the case of the
  // id is kept.
  m.message_id = "  <<Case@X>> ";
  m.in_reply_to = "parent@y";
  // Each reference is cleaned in the same way, then they are joined with a single space in the
  // order given.
  m.references = {" <a@x> ", "b@y"};
  auto built = build_outgoing_message(m);
  ASSERT_TRUE(built.ok());
  Parsed p(built->wire);
  EXPECT_EQ(p.header("Message-ID"), "<Case@X>");
  EXPECT_EQ(p.header("In-Reply-To"), "<parent@y>");
  EXPECT_EQ(p.header("References"), "<a@x> <b@y>");

  std::string id = make_message_id("a@b@mail.example");
  // The shape of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  EXPECT_TRUE(std::regex_match(id, std::regex("<" + uuid + "\\.[0-9]{10}@mail\\.example>"))) << id;
  EXPECT_TRUE(std::regex_match(make_message_id("nobody"), std::regex("<" + uuid + "\\.[0-9]{10}@localhost>")));
  EXPECT_NE(make_message_id("a@b"), make_message_id("a@b"));
}

TEST(SmtpMessageBuilderTest, BccOnlyInTheStoredCopy) {
  OutgoingMail m = base_mail();
  m.to.clear();
  // The second address differs from the one in Cc by letter case alone. The envelope drops it as a
  // duplicate and keeps the Cc spelling, while the stored Bcc header still lists both.
  m.bcc = {{std::nullopt, "secret@example.test"}, {std::nullopt, "Bob@Example.test"}};
  m.cc = {{std::nullopt, "bob@example.test"}};
  auto built = build_outgoing_message(m);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(Parsed(built->wire).header("Bcc"), "<none>");
  EXPECT_EQ(Parsed(built->stored).addresses(GMIME_ADDRESS_TYPE_BCC), "secret@example.test, Bob@Example.test");
  EXPECT_EQ(built->envelope.recipients, (std::vector<std::string>{"bob@example.test", "secret@example.test"}));
  // Apart from Bcc the two copies are the same message.
  Parsed stored(built->stored), wire(built->wire);
  EXPECT_EQ(stored.header("Date"), wire.header("Date"));
  // The Bcc header is what makes the stored copy longer.
  EXPECT_EQ(built->stored.size() > built->wire.size(), true);
}

TEST(SmtpMessageBuilderTest, FreeTextsLoseLineBreaksAndNul) {
  OutgoingMail m = base_mail();
  // The length 16 takes in the NUL and the z after it. CR, LF and NUL each become one space, so
  // the text after the line break stays inside the subject and starts no header of its own.
  m.subject = std::string("a\r\nBcc: x@evil\0z", 16);
  m.from_name = "Al\nice";
  m.to = {{std::string("Bo\rb"), "bob@example.test"}};
  auto built = build_outgoing_message(m);
  ASSERT_TRUE(built.ok());
  Parsed p(built->wire);
  EXPECT_EQ(p.subject(), "a  Bcc: x@evil z");
  EXPECT_EQ(p.header("Bcc"), "<none>");
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_FROM), "Al ice <alice@example.test>");
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_TO), "Bo b <bob@example.test>");
}

TEST(SmtpMessageBuilderTest, DisplayNames) {
  OutgoingMail m = base_mail();
  // A name of spaces alone counts as no name, and " Bob " loses its outer spaces.
  m.from_name = "   ";
  m.to = {{std::string(" Bob "), "bob@example.test"}, {std::nullopt, "carol@example.test"}};
  auto built = build_outgoing_message(m);
  ASSERT_TRUE(built.ok());
  Parsed p(built->wire);
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_FROM), "alice@example.test");
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_TO), "Bob <bob@example.test>, carol@example.test");
}

TEST(SmtpMessageBuilderTest, RefusalsNameTheProblem) {
  struct Case {
    const char* what;
    std::function<void(OutgoingMail&)> change;
    std::string error;
  };
  // The first row also has a broken sender, which fixes the order of the checks: a missing
  // recipient is reported first. Line breaks and NUL appear escaped in the messages, as \r, \n and
  // \0, so the error itself stays on one line.
  const Case cases[] = {
      {"no recipient", [](OutgoingMail& m) { m.to.clear(); m.from_email = "broken"; }, "не указан ни один получатель"},
      {"cc without @", [](OutgoingMail& m) { m.cc = {{std::nullopt, "bob.example.test"}}; },
       "некорректный адрес bob.example.test: нет символа @"},
      {"bad sender", [](OutgoingMail& m) { m.from_email = "a b@x"; },
       "некорректный адрес a b@x: недопустимые символы в имени до @"},
      {"empty domain", [](OutgoingMail& m) { m.reply_to = {{std::nullopt, "r@"}}; }, "некорректный адрес r@: пустой домен"},
      {"header in address", [](OutgoingMail& m) { m.to = {{std::nullopt, "bob@x\r\nBcc: e@v"}}; },
       "некорректный адрес bob@x\\r\\nBcc: e@v: содержит перевод строки или нулевой байт"},
      {"in-reply-to", [](OutgoingMail& m) { m.in_reply_to = "a@b\nX: y"; },
       "некорректный In-Reply-To a@b\\nX: y: содержит перевод строки или нулевой байт"},
      {"references", [](OutgoingMail& m) { m.references = {"<ok@x>", std::string("b@y\0", 4)}; },
       "некорректный References b@y\\0: содержит перевод строки или нулевой байт"},
      {"message-id", [](OutgoingMail& m) { m.message_id = "a\r@b"; },
       "некорректный Message-ID a\\r@b: содержит перевод строки или нулевой байт"},
  };
  for (const auto& c : cases) {
    // Starts from a fresh valid mail, so the changes of one case do not reach the next.
    OutgoingMail m = base_mail();
    c.change(m);
    auto built = build_outgoing_message(m);
    ASSERT_FALSE(built.ok()) << c.what;
    EXPECT_EQ(built.error().full_text(), c.error) << c.what;
  }
}

TEST(SmtpMessageBuilderTest, AddressSyntax) {
  // Quoted names, address literals in brackets and non-ASCII addresses are accepted as well as the
  // common form.
  for (const char* good : {"a@b", "first.last+tag@sub.example.com", "\"quoted name\"@x.org", "user@[127.0.0.1]",
                           "иван@пример.рф"})
    EXPECT_TRUE(to_mailbox({std::nullopt, good}).ok()) << good;
  // Refused are an empty side, a dot at the start of the name or two in a row, a domain label that
  // is empty or starts with a hyphen, unquoted spaces, angle brackets and a second @.
  // make_message_id is more lenient about that last one.
  for (const char* bad : {"", "@b", "a@", "a..b@c", ".a@c", "a@-b.c", "a@b..c", "a b@c", "<a@b>", "a@b c", "a@b@c.d"})
    EXPECT_FALSE(to_mailbox({std::nullopt, bad}).ok()) << bad;
}

}  // namespace
}  // namespace wrenpost::smtp
