/*
 * Checks two steps that prepare an SMTP delivery: stuff_for_data, which brings a message into the
 * form sent after DATA, and smtp_transport, which turns server settings and a secret into login
 * data. The first makes line ends CRLF, doubles a dot at the start of a line and adds the closing
 * dot line. The second picks the mechanisms and refuses a host that cannot be used for TLS.
 */
#include <gtest/gtest.h>

#include "smtp/data_stuffing.h"
#include "smtp/transport.h"

namespace wrenpost::smtp {
namespace {

TEST(SmtpDataStuffingTest, DotsAndLineEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  // An empty message becomes the closing line alone, without a blank line before it. In the last
  // row "c\r\r\n" holds two line ends, a bare CR and then a CRLF, so an empty line follows "..c".
  const Case cases[] = {
      {"", ".\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"no end", "no end\r\n.\r\n"},
      {".lead\r\n.\r\n..two\r\nmid.dot\r\n", "..lead\r\n..\r\n...two\r\nmid.dot\r\n.\r\n"},
      {".", "..\r\n.\r\n"},
      // Bare LF and bare CR are line ends too; a lone "." after either is still stuffed.
      {"a\n.\nb\r.c\r\r\n", "a\r\n..\r\nb\r\n..c\r\n\r\n.\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(stuff_for_data(c.in), c.out) << c.in;
}

TEST(SmtpTransportBuildTest, SecretDecidesMechanismsUnlessTheKindIsGiven) {
  net::ServerConfig server{.host = "smtp.example.com", .port = 587, .security = net::Security::starttls,
                           .username = "u@example.com"};
  // Without a kind the text of the secret decides, and starting with ya29 is not enough to count
  // as a token.
  auto password = smtp_transport(server, "ya29-not-a-token");
  ASSERT_TRUE(password.ok());
  EXPECT_EQ(password->mechanisms, (std::vector<Mechanism>{Mechanism::plain, Mechanism::login}));
  EXPECT_EQ(password->password, "ya29-not-a-token");

  // The marker and the spaces around the token are cut off, leaving "tok" to be sent.
  auto token = smtp_transport(server, "XOAUTH2  tok ");
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(token->mechanisms, std::vector<Mechanism>{Mechanism::xoauth2});
  EXPECT_EQ(token->password, "tok");
  EXPECT_EQ(token->user, "u@example.com");

  // A password that happens to look like a token stays a password when the caller says so.
  TransportOptions known;
  known.kind = SecretKind::password;
  auto explicit_password = smtp_transport(server, "y0_secret", known);
  ASSERT_TRUE(explicit_password.ok());
  EXPECT_EQ(explicit_password->mechanisms, (std::vector<Mechanism>{Mechanism::plain, Mechanism::login}));
  // The same secret without the kind is taken for a token, so it was the kind that decided above.
  EXPECT_EQ(smtp_transport(server, "y0_secret")->mechanisms, std::vector<Mechanism>{Mechanism::xoauth2});
}

TEST(SmtpTransportBuildTest, HostThatCannotNameATlsServer) {
  for (auto [security, what] : {std::pair{net::Security::tls, "TLS"}, std::pair{net::Security::starttls, "STARTTLS"}}) {
    auto t = smtp_transport({.host = "bad host", .port = 465, .security = security, .username = "u"}, "pw");
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().display(), std::string("не удалось настроить ") + what + " для bad host");
  }
  // Without TLS there is no server name to verify, so the same host passes here.
  EXPECT_TRUE(smtp_transport({.host = "bad host", .port = 25, .security = net::Security::plain, .username = "u"}, "pw").ok());
}

}  // namespace
}  // namespace wrenpost::smtp
