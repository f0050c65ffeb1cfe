// Sending and logging in against the test SMTP server (and scripted peers for stalls): every
// security mode and mechanism, what arrives, and the error texts of each refusal.
#include <gmime/gmime.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "mime/parse.h"
#include "smtp/message_builder.h"
#include "smtp/secret.h"
#include "smtp/transport.h"
#include "support/dovecot_env.h"
#include "support/fake_peer.h"
#include "support/run_async.h"
#include "support/secret_leak.h"
#include "support/smtp_env.h"
#include "support/temp_dir.h"
#include "util/encoding.h"
#include "util/unicode.h"

namespace wrenpost::smtp {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using wrenpost::testing::captured_mail;
using wrenpost::testing::FakePeer;
using wrenpost::testing::run_async;
using wrenpost::testing::smtp_server;

// Registration happens during static initialisation, so the environment's SetUp runs before the
// first test. GoogleTest owns the pointer and deletes it.
static auto* const kSmtp = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::SmtpEnvironment);

net::ServerConfig server(net::Security security, std::uint16_t port, std::string user = "alice") {
  return {.host = "127.0.0.1", .port = port, .security = security, .username = std::move(user)};
}

// Adds the test server's own CA to the trust settings, without which the TLS cases fail, as
// UntrustedCertificateIsRefused shows by clearing it. The limits are only upper bounds: a server
// that answers does not make a test wait for them.
TransportOptions options() {
  TransportOptions o;
  o.trust.extra_ca_pem = smtp_server().ca_pem;
  o.timeouts.smtp_command = Millis(10'000);
  o.timeouts.smtp_connect_attempt = Millis(5'000);
  o.timeouts.tls_handshake = Millis(5'000);
  return o;
}

// The coroutine takes its arguments by reference, which works because run_async hands back the
// finished Status before this function returns. For the same reason callers may pass a temporary
// message.
Status send(const SmtpTransport& transport, const OutgoingMessage& message) {
  return run_async([](const SmtpTransport& t, const OutgoingMessage& m) -> asio::awaitable<Status> {
    co_return co_await t.send(m);
  }(transport, message));
}

// Folds the outcome into one string, "ok" or the full error text, so that a test can compare the
// exact wording. The default options are built anew for each call.
std::string check(net::ServerConfig config, std::string secret, TransportOptions o = options()) {
  auto result = run_async(smtp_connect_auth(std::move(config), std::move(secret), std::move(o)));
  return result.ok() ? "ok" : result.error().full_text();
}

// Reads the mechanism from the newest entry of the server's log of login attempts. The result is
// empty when there is no entry or the name is not written in capitals, digits and hyphens. The
// match points into lines, so the name is copied out before lines goes away.
std::string last_auth_mechanism() {
  auto lines = wrenpost::testing::auth_attempts();
  if (lines.empty()) return "";
  std::smatch m;
  std::regex_search(lines.back(), m, std::regex("\"mechanism\": \"([A-Z0-9-]+)\""));
  return m.size() > 1 ? m[1].str() : "";
}

OutgoingMail mail_with_attachments(const std::string& tag) {
  OutgoingMail m;
  m.from_name = "Алиса";
  m.from_email = "alice@example.test";
  m.to = {{std::string("Боб"), "bob@example.test"}};
  m.subject = "Отчёт " + tag;
  // Each mail gets a fresh id, by which delivered_copies can tell it from mail that earlier cases
  // left in the same mailbox.
  m.message_id = make_message_id("alice@example.test");
  m.in_reply_to = "<parent@example.test>";
  m.references = {"<root@example.test>", "parent@example.test"};
  // These lines exercise the dot rule of SMTP: a lone dot would end the message early unless the
  // sender doubled it, and "..две точки" would lose a dot if the receiver removed one that the
  // sender had not added.
  m.body_text = "Привет!\n.строка с точкой\n.\n..две точки\nконец";
  m.body_html = "<p>Привет!</p>\n.<b>точка</b>";
  std::vector<std::uint8_t> blob(70'000);
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
  // is 1792 + 1, which is 1 modulo 256. A lost or swapped block therefore shows up in the
  // comparison.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  m.attachments = {{"данные.bin", "application/octet-stream", blob}, {"note.txt", "text/plain", {'.', '\n', '.'}}};
  return m;
}

// The captured copy read back with GMime.
struct ReadBack {
  std::string subject, message_id, in_reply_to, references, text, html, bcc;
  std::vector<std::pair<std::string, std::string>> attachments;  // file name, bytes
};

// Writing the content out through its data wrapper undoes the transfer encoding. CR LF is then
// turned into LF, because the bodies in OutgoingMail use bare LF; that step suits text only, so
// read_back does not send attachments through here.
std::string decoded(GMimeObject* part) {
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
  // The byte array belongs to the memory stream, so the bytes are copied before the stream is
  // released.
  std::string s(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(out);
  return std::regex_replace(s, std::regex("\r\n"), "\n");
}

// Expects one fixed shape: an outer multipart whose first part holds the text and the HTML,
// followed by the attachments. Use it only on mails that have both bodies and at least one
// attachment, since the parts are cast without a check. If parsing fails, the fields stay empty
// and the comparisons in the tests fail.
ReadBack read_back(const std::string& eml) {
  ReadBack r;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(eml.data(), eml.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  // Both references are dropped before the null check, so the early return leaks neither.
  g_object_unref(parser);
  g_object_unref(stream);
  if (!msg) return r;
  auto header = [&](const char* name) {
    // An absent header gives a null pointer, which becomes an empty string; the Bcc test relies on
    // this to see that the header is gone.
    const char* v = g_mime_object_get_header(GMIME_OBJECT(msg), name);
    return std::string(v ? v : "");
  };
  r.subject = g_mime_message_get_subject(msg) ? g_mime_message_get_subject(msg) : "";
  r.message_id = header("Message-ID");
  r.in_reply_to = header("In-Reply-To");
  r.references = header("References");
  r.bcc = header("Bcc");
  GMimeMultipart* mixed = GMIME_MULTIPART(g_mime_message_get_mime_part(msg));
  GMimeMultipart* alt = GMIME_MULTIPART(g_mime_multipart_get_part(mixed, 0));
  r.text = decoded(g_mime_multipart_get_part(alt, 0));
  r.html = decoded(g_mime_multipart_get_part(alt, 1));
  // Starts at 1 because part 0 is the pair of bodies.
  for (int i = 1; i < g_mime_multipart_get_count(mixed); ++i) {
    GMimeObject* part = g_mime_multipart_get_part(mixed, i);
    GMimeStream* out = g_mime_stream_mem_new();
    // The attachment bytes are taken as they are, without the line end change made in decoded: a
    // CR LF inside binary data would lose a byte there.
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    r.attachments.emplace_back(g_mime_part_get_filename(GMIME_PART(part)),
                               std::string(reinterpret_cast<const char*>(bytes->data), bytes->len));
    g_object_unref(out);
  }
  g_object_unref(msg);
  return r;
}

// Files of a user's Dovecot mailbox that hold the given Message-ID.
int delivered_copies(const std::string& user, const std::string& message_id) {
  int found = 0;
  std::error_code ec;
  auto root = wrenpost::testing::dovecot().dir / "mail" / user;
  // With the error code, a mailbox directory that does not exist ends the loop at once and counts
  // as zero copies instead of throwing.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A Maildir delivery is written in tmp first and then moved, so files there are left out to
    // avoid counting unfinished mail. Files with "dovecot" in their name are the server's own and
    // may repeat the id without being a message.
    if (it->is_regular_file() && it->path().parent_path().filename() != "tmp" &&
        wrenpost::testing::read_file(it->path()).find(message_id) != std::string::npos &&
        it->path().filename().string().find("dovecot") == std::string::npos)
      ++found;
  }
  return found;
}

// Each case follows one mail through four places: the bytes the server captured, the recipients it
// was given, the mechanism it logged, and the recipient's mailbox. GMime reads the captured copy,
// so the program's own parser cannot hide a mistake of its own builder.
TEST(SmtpTransport, EachModeAndMechanismDeliversTheMessageIntact) {
  struct Case {
    const char* name;
    net::Security security;
    std::uint16_t port;
    std::string secret;
    // Limits the transport to one mechanism; when empty, the transport picks by itself.
    std::optional<Mechanism> only;
  };
  const auto& s = smtp_server();
  // The LOGIN rows need the limit, because with a password the free choice ends at PLAIN. The last
  // row has extra spaces around the token and logs in only if they are removed.
  const Case cases[] = {
      {"tls-plain", net::Security::tls, s.tls_port, "alice-pass", std::nullopt},
      {"tls-login", net::Security::tls, s.tls_port, "alice-pass", Mechanism::login},
      {"starttls-plain", net::Security::starttls, s.starttls_port, "alice-pass", std::nullopt},
      {"starttls-xoauth2", net::Security::starttls, s.starttls_port, "XOAUTH2 tok-alice", std::nullopt},
      {"plain-login", net::Security::plain, s.plain_port, "alice-pass", Mechanism::login},
      {"plain-xoauth2", net::Security::plain, s.plain_port, "XOAUTH2  tok-alice ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutgoingMail mail = mail_with_attachments(c.name);
    auto built = build_outgoing_message(mail);
    ASSERT_TRUE(built.ok()) << built.error().full_text();
    auto transport = smtp_transport(server(c.security, c.port), c.secret, options());
    ASSERT_TRUE(transport.ok()) << transport.error().full_text();
    // Replaces the list that smtp_transport set up, so it has to come after that call and before
    // send.
    if (c.only) transport->mechanisms = {*c.only};
    // Captured mail piles up over the cases, so the check is for one more than before, not for a
    // fixed number.
    std::size_t before = captured_mail().size();

    auto sent = send(*transport, *built);
    ASSERT_TRUE(sent.ok()) << sent.error().full_text();

    auto mails = captured_mail();
    ASSERT_EQ(mails.size(), before + 1);
    // Byte equality shows that the dots doubled for the transfer were removed again and that
    // nothing else was changed on the way.
    EXPECT_EQ(mails.back().eml, built->wire);
    EXPECT_THAT(mails.back().meta_json, HasSubstr("\"rcpts\": [\"bob@example.test\"]"));
    // Without a fixed mechanism the secret decides: "XOAUTH2 tok-alice" must lead to XOAUTH2 and
    // "alice-pass" to PLAIN.
    EXPECT_EQ(last_auth_mechanism(), c.only ? std::string(mechanism_name(*c.only))
                                            : (c.secret.starts_with("XOAUTH2") ? "XOAUTH2" : "PLAIN"));
    ReadBack r = read_back(mails.back().eml);
    EXPECT_EQ(r.subject, mail.subject);
    EXPECT_EQ(r.message_id, *mail.message_id);
    EXPECT_EQ(r.in_reply_to, "<parent@example.test>");
    // The second reference was given without brackets and must arrive with them, separated by one
    // space.
    EXPECT_EQ(r.references, "<root@example.test> <parent@example.test>");
    EXPECT_EQ(r.text, mail.body_text);
    EXPECT_EQ(r.html, *mail.body_html);
    ASSERT_EQ(r.attachments.size(), 2u);
    EXPECT_EQ(r.attachments[0].first, "данные.bin");
    EXPECT_EQ(r.attachments[0].second,
              std::string(mail.attachments[0].content.begin(), mail.attachments[0].content.end()));
    EXPECT_EQ(r.attachments[1].second, ".\n.");
    // Exactly one copy: the mail was neither lost nor delivered twice.
    EXPECT_EQ(delivered_copies("bob", *mail.message_id), 1);
  }
}

TEST(SmtpTransport, BccRecipientsGetTheMessageButNoCopyNamesThem) {
  OutgoingMail mail = mail_with_attachments("bcc");
  // The blind recipient uses alice's address because her mailbox can be searched for the delivered
  // copy.
  mail.bcc = {{std::string("Ева"), "alice@example.test"}};
  auto built = build_outgoing_message(mail);
  ASSERT_TRUE(built.ok());
  auto transport = smtp_transport(server(net::Security::tls, smtp_server().tls_port), "alice-pass", options());
  ASSERT_TRUE(transport.ok());
  ASSERT_TRUE(send(*transport, *built).ok());

  auto captured = captured_mail().back();
  EXPECT_THAT(captured.meta_json, HasSubstr("\"rcpts\": [\"bob@example.test\", \"alice@example.test\"]"));
  EXPECT_EQ(read_back(captured.eml).bcc, "");
  // The header is searched for, not the address, because the blind recipient is also the sender
  // and her address stands in From anyway. The leading line break ties the match to the start of a
  // line.
  EXPECT_EQ(captured.eml.find("\nBcc:"), std::string::npos);
  EXPECT_EQ(delivered_copies("bob", *mail.message_id), 1);
  EXPECT_EQ(delivered_copies("alice", *mail.message_id), 1);
  // The stored copy keeps the header, so the sender can still see whom the mail went to.
  EXPECT_THAT(read_back(built->stored).bcc, HasSubstr("alice@example.test"));
}

// Names in headers go out as UTF-8 encoded words (the charset every reader decodes), and come back
// whole through the server and the program's own parser.
TEST(SmtpTransport, CyrillicNamesGoOutInUtf8AndReadBack) {
  OutgoingMail mail = mail_with_attachments("utf-8");
  auto built = build_outgoing_message(mail);
  ASSERT_TRUE(built.ok());
  auto transport = smtp_transport(server(net::Security::tls, smtp_server().tls_port), "alice-pass", options());
  ASSERT_TRUE(transport.ok());
  ASSERT_TRUE(send(*transport, *built).ok());
  // A named copy is needed: the regex iterator below keeps positions inside this string for the
  // whole loop.
  const std::string eml = captured_mail().back().eml;

  std::vector<std::string> charsets;
  // Two spellings carry a charset. Group 1 takes it from an encoded word such as =?utf-8?B?, group
  // 2 from an extended parameter such as filename*=utf-8''. Only one group matches at a time, so
  // the loop takes whichever is set.
  const std::regex encoded(R"(=\?([^?\s]+)\?[BbQq]\?|\*=([^'"\s]*)'')");
  for (auto it = std::sregex_iterator(eml.begin(), eml.end(), encoded); it != std::sregex_iterator(); ++it)
    charsets.push_back(util::ascii_lower((*it)[1].matched ? (*it)[1].str() : (*it)[2].str()));
  EXPECT_GE(charsets.size(), 4u) << eml.substr(0, 1500);  // sender, recipient, subject, file name
  // The names were lowered first, as charset names may be written in either case.
  for (const std::string& charset : charsets) EXPECT_EQ(charset, "utf-8") << eml.substr(0, 1500);

  auto parsed = mime::parse_message(eml, std::nullopt);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->from_name, "Алиса");
  ASSERT_EQ(parsed->to.size(), 1u);
  EXPECT_EQ(parsed->to[0].name, "Боб");
  EXPECT_EQ(parsed->subject, mail.subject);
  ASSERT_EQ(parsed->attachments.size(), 2u);
  EXPECT_EQ(parsed->attachments[0].filename, "данные.bin");
}

TEST(SmtpTransport, RefusalsGiveTheirTexts) {
  const auto& s = smtp_server();
  EXPECT_EQ(check(server(net::Security::tls, s.tls_port), "wrong"),
            "SMTP недоступен или логин отклонён: permanent error (535): 5.7.8 Authentication credentials invalid");
  // The login name is still alice here, so a token that belongs to bob is refused although its
  // form is right.
  EXPECT_EQ(check(server(net::Security::plain, s.plain_port), "XOAUTH2 tok-bob"),
            "SMTP недоступен или логин отклонён: permanent error (535): 5.7.8 Authentication credentials invalid");
  // The server on this port offers nothing the client can use, so the error comes from the client
  // and carries no reply code.
  EXPECT_EQ(check(server(net::Security::plain, s.cram_port), "alice-pass"),
            "SMTP недоступен или логин отклонён: internal client error: No compatible authentication mechanism was "
            "found");
  // The same helper succeeds with matching secrets, so the refusals above are not caused by the
  // setup.
  EXPECT_EQ(check(server(net::Security::starttls, s.starttls_port), "alice-pass"), "ok");
  EXPECT_EQ(check(server(net::Security::plain, s.plain_port, "bob"), "bob-pass"), "ok");

  auto transport = smtp_transport(server(net::Security::tls, s.tls_port), "alice-pass", options());
  ASSERT_TRUE(transport.ok());
  OutgoingMail rejected = mail_with_attachments("550");
  // Bob in To is acceptable and only the Cc address is refused. One refused recipient must fail
  // the whole mail, which the last check confirms: bob has no copy.
  rejected.cc = {{std::nullopt, "reject-me@example.test"}};
  std::size_t before = captured_mail().size();
  auto r550 = send(*transport, *build_outgoing_message(rejected));
  ASSERT_FALSE(r550.ok());
  EXPECT_EQ(smtp_send_error(r550.error()).display(), "SMTP не принял письмо: permanent error (550): 5.1.1 No such user here");
  OutgoingMail tempfail = mail_with_attachments("451");
  // This sender address draws the temporary refusal. The transport is the one that has just met
  // the 550, so a failed send must not spoil the next.
  tempfail.from_email = "tempfail@example.test";
  auto r451 = send(*transport, *build_outgoing_message(tempfail));
  ASSERT_FALSE(r451.ok());
  EXPECT_EQ(smtp_send_error(r451.error()).display(),
            "SMTP не принял письмо: transient error (451): 4.3.0 Temporary failure, try again later");
  // Neither refused message reached anybody.
  EXPECT_EQ(captured_mail().size(), before);
  EXPECT_EQ(delivered_copies("bob", *rejected.message_id), 0);
}

TEST(SmtpTransport, RequiredStarttlsNeverFallsBackToClearText) {
  // The error text alone would not prove that the password stayed here. An unchanged count of
  // login attempts shows that the server saw no AUTH at all.
  auto attempts = wrenpost::testing::auth_attempts().size();
  auto result = check(server(net::Security::starttls, smtp_server().plain_port), "alice-pass");
  EXPECT_THAT(result, StartsWith("SMTP недоступен или логин отклонён: internal client error: сервер не предлагает STARTTLS"));
  EXPECT_EQ(wrenpost::testing::auth_attempts().size(), attempts) << "a password went out in clear";
}

TEST(SmtpTransport, UntrustedCertificateIsRefused) {
  // Without the test CA nothing vouches for the server's certificate. With direct TLS this fails
  // while connecting; with STARTTLS it fails later, inside an open SMTP session, hence the two
  // different error kinds below. Only the start is compared, as the rest holds details of the
  // failure.
  TransportOptions o = options();
  o.trust.extra_ca_pem.clear();
  EXPECT_THAT(check(server(net::Security::tls, smtp_server().tls_port), "alice-pass", o),
              StartsWith("SMTP недоступен или логин отклонён: Connection error: TLS-рукопожатие не удалось"));
  EXPECT_THAT(check(server(net::Security::starttls, smtp_server().starttls_port), "alice-pass", o),
              StartsWith("SMTP недоступен или логин отклонён: tls error: TLS поверх STARTTLS не удался"));
}

// Scripted peers: a server that stops answering at some step never holds the client for ever.
TEST(SmtpTransport, EveryStepIsTimeLimited) {
  // The reply offers no PIPELINING, so the client has to wait for an answer after each command,
  // which is the order the longest script expects.
  const std::string ehlo = "250-fake\r\n250 AUTH PLAIN\r\n";
  struct Case {
    const char* name;
    std::vector<FakePeer::Step> script;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"greeting", {FakePeer::silence()}, "network error: таймаут: сервер SMTP не ответил на приветствие"});
  cases.push_back({"ehlo", {FakePeer::send("220 fake\r\n"), FakePeer::expect("EHLO "), FakePeer::silence()},
                   "network error: таймаут: сервер SMTP не ответил на EHLO"});
  cases.push_back({"auth",
                   {FakePeer::send("220 fake\r\n"), FakePeer::expect("EHLO "), FakePeer::send(ehlo),
                    FakePeer::expect("AUTH PLAIN "), FakePeer::silence()},
                   "network error: таймаут: сервер SMTP не ответил на AUTH PLAIN"});
  // After 354 the client sends the whole message and then waits for the verdict. That wait has its
  // own limits, smtp_data_base and smtp_data_per_mib, so they are shortened below along with the
  // command limit.
  cases.push_back({"end of data",
                   {FakePeer::send("220 fake\r\n"), FakePeer::expect("EHLO "), FakePeer::send(ehlo),
                    FakePeer::expect("AUTH PLAIN "), FakePeer::send("235 ok\r\n"), FakePeer::expect("MAIL FROM:<a@b.c>"),
                    FakePeer::send("250 ok\r\n"), FakePeer::expect("RCPT TO:<d@e.f>"), FakePeer::send("250 ok\r\n"),
                    FakePeer::expect("DATA"), FakePeer::send("354 go\r\n"), FakePeer::silence()},
                   "network error: таймаут: сервер SMTP не ответил на конец письма"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script is moved out of the case, which is why the cases are not const and each can run
    // only once.
    FakePeer peer(std::move(c.script));
    TransportOptions o;
    // Every case waits until a limit runs out, so short limits keep the test quick.
    o.timeouts.smtp_command = Millis(300);
    o.timeouts.smtp_data_base = Millis(300);
    o.timeouts.smtp_data_per_mib = Millis(100);
    auto transport = smtp_transport(server(net::Security::plain, peer.port()), "pw", o);
    ASSERT_TRUE(transport.ok());
    // The envelope addresses are the ones the last script expects in MAIL FROM and RCPT TO; change
    // them together.
    OutgoingMessage message{"", "Subject: x\r\n\r\nbody\r\n", Envelope{"a@b.c", {"d@e.f"}}};
    auto sent = send(*transport, message);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().full_text(), c.error);
    // No mismatch means that the client followed the script, so the timeout belongs to the step
    // named in the error and not to an earlier one.
    EXPECT_THAT(peer.mismatches(), ::testing::IsEmpty());
  }
}

// Cuts at the first "=", so "aGk=" gives "aGk". Without padding find returns npos and substr keeps
// the whole string.
std::string unpadded(const std::string& base64) { return base64.substr(0, base64.find('=')); }

// A server that repeats the AUTH line in its refusal must not get the secret, in any form, into
// the error that is shown, stored and logged (the connection test goes the same way).
TEST(SmtpTransport, RefusalsThatEchoTheAuthExchangeAreRedacted) {
  const std::string password = "hunter2-secret";
  const std::string token = "ya29.token-secret";
  // Both strings are built with the functions that smtp_secret_test.cpp checks and for the user
  // alice, the default of server(), so they equal what the client sends in its AUTH line.
  const std::string plain = util::base64_encode(sasl_plain("alice", password));
  const std::string xoauth2 = util::base64_encode(sasl_xoauth2("alice", token));
  auto greet = [](const char* mechanisms) {
    return std::vector<FakePeer::Step>{FakePeer::send("220 fake\r\n"), FakePeer::expect("EHLO "),
                                       FakePeer::send(std::string("250-fake\r\n250 AUTH ") + mechanisms + "\r\n")};
  };
  // Takes the steps by value, so extending a script leaves the one it came from unchanged.
  auto then = [](std::vector<FakePeer::Step> steps, std::vector<FakePeer::Step> more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  struct Case {
    const char* name;
    std::vector<FakePeer::Step> script;
    SecretKind kind;
    std::vector<std::string> secrets;  // none of these may appear in the error
  };
  // The two partial echoes are the hard ones. The PLAIN string encodes 21 bytes in 28 characters;
  // from its sixth character on, the password is still complete but the text no longer starts on a
  // group of four. The encoded password has 20 characters with one "=", so the unpadded echo is 19
  // long and differs from the full form. In both, looking for the exact encoded string would find
  // nothing.
  const Case cases[] = {
      {"PLAIN echoed encoded",
       then(greet("PLAIN"), {FakePeer::expect("AUTH PLAIN "), FakePeer::send("500 5.5.1 Command unrecognized: AUTH PLAIN " + plain + "\r\n")}),
       SecretKind::password, {plain, password}},
      {"PLAIN echoed decoded",
       then(greet("PLAIN"), {FakePeer::expect("AUTH PLAIN "),
                             FakePeer::send("535-5.7.8 for password line alice " + password + "\r\n535 5.7.8 (" +
                                            util::base64_encode(password) + ")\r\n")}),
       SecretKind::password, {password, util::base64_encode(password)}},
      {"LOGIN answers echoed",
       then(greet("LOGIN"), {FakePeer::expect("AUTH LOGIN"), FakePeer::send("334 VXNlcm5hbWU6\r\n"), FakePeer::expect(""),
                             FakePeer::send("334 UGFzc3dvcmQ6\r\n"), FakePeer::expect(""),
                             FakePeer::send("535 bad password line " + util::base64_encode(password) + "\r\n")}),
       SecretKind::password, {util::base64_encode(password)}},
      {"PLAIN echoed from its sixth character",
       then(greet("PLAIN"), {FakePeer::expect("AUTH PLAIN "),
                             FakePeer::send("535 5.7.8 bad credentials ..." + plain.substr(5) + "\r\n")}),
       SecretKind::password, {password}},
      {"LOGIN password line echoed unpadded",
       then(greet("LOGIN"), {FakePeer::expect("AUTH LOGIN"), FakePeer::send("334 VXNlcm5hbWU6\r\n"), FakePeer::expect(""),
                             FakePeer::send("334 UGFzc3dvcmQ6\r\n"), FakePeer::expect(""),
                             FakePeer::send("535 bad password line " + unpadded(util::base64_encode(password)) + "\r\n")}),
       SecretKind::password, {password}},
      {"XOAUTH2 echoed",
       then(greet("XOAUTH2"), {FakePeer::expect("AUTH XOAUTH2 "),
                               FakePeer::send("500 Command unrecognized: AUTH XOAUTH2 " + xoauth2 + " user=alice auth=Bearer " +
                                              token + "\r\n")}),
       SecretKind::token, {xoauth2, token}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After the refusal the client is expected to take its leave with QUIT, so these steps are
    // added to every script; a client that just hung up would be reported as a mismatch.
    auto script = then(c.script, {FakePeer::expect("QUIT"), FakePeer::send("221 bye\r\n")});
    FakePeer peer(script);
    TransportOptions o;
    o.timeouts.smtp_command = Millis(2000);
    o.kind = c.kind;
    auto text = check(server(net::Security::plain, peer.port()), c.kind == SecretKind::token ? token : password, o);
    // The mask must be present, so an error that merely dropped the server's words would not pass.
    // The loop then checks that the secret is not in the text around the mask.
    EXPECT_THAT(text, HasSubstr("***"));
    for (const auto& secret : c.secrets) EXPECT_FALSE(wrenpost::testing::reveals(text, secret)) << text;
    EXPECT_THAT(peer.mismatches(), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace wrenpost::smtp
