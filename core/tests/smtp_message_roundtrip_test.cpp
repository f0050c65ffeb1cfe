// What the program itself reads back from a message it built: the sent copy is parsed by the same
// parser as incoming mail before it is stored and grouped into a chat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mime/parse.h"
#include "smtp/message_builder.h"

namespace wrenpost::smtp {
namespace {

using ::testing::HasSubstr;

// The ids come both with and without angle brackets and one attachment has a type that is not of
// the type/subtype form, so the builder must normalise them; the expectations of the first test
// show the normalised results. The second body line starts with a dot, which must come back as a
// single dot.
OutgoingMail reply_mail() {
  OutgoingMail m;
  m.from_name = "Алиса Иванова";
  m.from_email = "alice@example.test";
  m.to = {{std::string("Боб"), "bob@example.test"}};
  m.cc = {{std::nullopt, "carol@example.test"}};
  m.bcc = {{std::string("Ева"), "eve@example.test"}};
  m.reply_to = {{std::nullopt, "replies@example.test"}};
  m.subject = "Re: Отчёт за квартал";
  m.message_id = "<new.1@example.test>";
  m.in_reply_to = "parent@example.test";
  m.references = {"<root@example.test>", "parent@example.test"};
  m.body_text = "Привет, Боб!\n.строка с точкой\nДо встречи";
  m.body_html = "<p>Привет, Боб!</p>";
  // The bytes include a zero, 0xff and a CR LF pair, which survive only if no step treats the
  // attachment as text or rewrites its line ends.
  m.attachments = {{"отчёт.pdf", "application/pdf", {'%', 'P', 'D', 'F', 0, 0xff, '\r', '\n'}},
                   {"raw", "not a type", {1, 2, 3}}};
  return m;
}

TEST(SmtpMessageRoundTripTest, StoredCopyParsesBackToTheSameMail) {
  OutgoingMail m = reply_mail();
  m.body_html.reset();  // with an HTML part the visible text comes from the HTML
  auto built = build_outgoing_message(m);
  ASSERT_TRUE(built.ok()) << built.error().full_text();
  auto parsed = mime::parse_message(built->stored, std::nullopt);
  ASSERT_TRUE(parsed.ok()) << parsed.error().full_text();
  EXPECT_EQ(parsed->message_id, "<new.1@example.test>");
  // The parent id was given bare and comes back in brackets. Replies find their chat by comparing
  // ids, so both spellings have to end up as one.
  EXPECT_EQ(parsed->in_reply_to, "<parent@example.test>");
  EXPECT_EQ(parsed->references, (std::vector<std::string>{"<root@example.test>", "<parent@example.test>"}));
  EXPECT_EQ(parsed->subject, m.subject);
  EXPECT_EQ(parsed->from_name, "Алиса Иванова");
  EXPECT_EQ(parsed->from_email, "alice@example.test");
  EXPECT_EQ(parsed->to, m.to);
  EXPECT_EQ(parsed->cc, m.cc);
  EXPECT_EQ(parsed->bcc, m.bcc);
  EXPECT_EQ(parsed->reply_to, m.reply_to);
  EXPECT_THAT(parsed->body_text, HasSubstr("Привет, Боб!\n.строка с точкой\nДо встречи"));
  ASSERT_EQ(parsed->attachments.size(), 2u);
  EXPECT_EQ(parsed->attachments[0].filename, "отчёт.pdf");
  EXPECT_EQ(parsed->attachments[0].content_type, "application/pdf");
  // The length 8 is needed because the literal holds a zero byte; without it the expected string
  // would stop after "%PDF".
  EXPECT_EQ(parsed->attachments[0].data, std::string("%PDF\0\xff\r\n", 8));
  // The unusable type falls back to the generic binary one, while the three bytes stay as they
  // were.
  EXPECT_EQ(parsed->attachments[1].content_type, "application/octet-stream");
  EXPECT_EQ(parsed->attachments[1].data, std::string("\x01\x02\x03"));
}

TEST(SmtpMessageRoundTripTest, WireCopyNamesNoBlindRecipient) {
  auto built = build_outgoing_message(reply_mail());
  ASSERT_TRUE(built.ok());
  auto parsed = mime::parse_message(built->wire, std::nullopt);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->bcc.empty());
  ASSERT_TRUE(parsed->body_html);
  EXPECT_THAT(*parsed->body_html, HasSubstr("Привет, Боб!"));
  EXPECT_EQ(parsed->attachments.size(), 2u);
  // The whole text is searched, so the address would also be caught outside a Bcc header.
  EXPECT_EQ(built->wire.find("eve@example.test"), std::string::npos);
  // The blind recipient is still in the envelope, since delivery follows the envelope and not the
  // headers. The order is To, Cc, Bcc.
  EXPECT_EQ(built->envelope.recipients,
            (std::vector<std::string>{"bob@example.test", "carol@example.test", "eve@example.test"}));
}

}  // namespace
}  // namespace wrenpost::smtp
