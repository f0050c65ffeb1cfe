// The connection test against the test Dovecot and the test SMTP server: each side's result and
// its JSON form, also when only one side works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "api/connection_test.h"
#include "support/dovecot_env.h"
#include "support/fake_peer.h"
#include "support/run_async.h"
#include "support/smtp_env.h"

namespace wrenpost::api {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;
using wrenpost::testing::dovecot;
using wrenpost::testing::run_async;
using wrenpost::testing::smtp_server;

// Registered during static initialization, before the test run starts, so the SMTP server is set
// up before the first test asks for its ports. GoogleTest owns the environment object and deletes
// it, so kSmtp must never be deleted here.
static auto* const kSmtp = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::SmtpEnvironment);

// Builds a fresh value on each call, so a test can tighten one limit on its copy, as the LOGOUT
// test does, without affecting the others.
ConnectionTestOptions options() {
  ConnectionTestOptions o;
  // Both servers are signed by the test Dovecot's CA (the SMTP server reuses its certificate).
  o.trust.extra_ca_pem = dovecot().ca_pem;
  o.timeouts.imap_login = Millis(10'000);
  o.timeouts.smtp_command = Millis(10'000);
  return o;
}

net::ServerConfig imap_plain() {
  return {.host = "127.0.0.2", .port = dovecot().plain_port, .security = net::Security::plain, .username = "alice"};
}
net::ServerConfig smtp_tls() {
  return {.host = "127.0.0.1", .port = smtp_server().tls_port, .security = net::Security::tls, .username = "alice"};
}

// Drives the asynchronous test to its end and hands back the finished result, so the callers stay
// plain sequential code. A test that needs limits of its own calls test_connection directly.
ConnectionTestResult run(net::ServerConfig imap, net::ServerConfig smtp, std::string password) {
  return run_async(test_connection(std::move(imap), std::move(smtp), std::move(password), options()));
}

TEST(ConnectionTest, BothServersAccept) {
  auto r = run(imap_plain(), smtp_tls(), "alice-pass");
  // Comparing the dumped text also pins the key order: a JSON object that sorts its keys would put
  // imapError before imapOk and fail here.
  EXPECT_EQ(r.to_json().dump(), R"({"imapOk":true,"imapError":null,"smtpOk":true,"smtpError":null})");
  net::ServerConfig imap_tls{.host = "localhost", .port = dovecot().tls_port, .security = net::Security::tls,
                             .username = "alice"};
  net::ServerConfig smtp_starttls{.host = "localhost", .port = smtp_server().starttls_port,
                                  .security = net::Security::starttls, .username = "alice"};
  EXPECT_TRUE(run(imap_tls, smtp_starttls, "alice-pass").imap_ok);
}

TEST(ConnectionTest, ImapFailsWhileSmtpPasses) {
  net::ServerConfig closed = imap_plain();
  closed.host = "127.0.0.1";
  closed.port = 1;  // nothing listens there
  auto r = run(closed, smtp_tls(), "alice-pass");
  EXPECT_FALSE(r.imap_ok);
  // value_or turns an absent error into an ordinary mismatch instead of reading an empty optional.
  // The expected text is host, port and the system's reason.
  EXPECT_EQ(r.imap_error.value_or(""), "127.0.0.1:1: Connection refused");
  EXPECT_TRUE(r.smtp_ok);
  auto json = r.to_json();
  EXPECT_EQ(json["imapOk"], false);
  EXPECT_EQ(json["imapError"], *r.imap_error);
  EXPECT_EQ(json["smtpOk"], true);
  EXPECT_TRUE(json["smtpError"].is_null());
  // The result is meant to be shown, so the password must not leak into any of its fields.
  EXPECT_EQ(json.dump().find("alice-pass"), std::string::npos);
}

TEST(ConnectionTest, RejectedLoginOnBothSides) {
  auto r = run(imap_plain(), smtp_tls(), "wrong-pass");
  EXPECT_FALSE(r.imap_ok);
  // Only the two ends are compared, because the words between them are left to the IMAP server.
  EXPECT_THAT(r.imap_error.value_or(""), StartsWith("сервер отклонил логин: "));
  EXPECT_THAT(r.imap_error.value_or(""), EndsWith("Проверьте адрес, пароль и разрешение IMAP в настройках почты."));
  EXPECT_FALSE(r.smtp_ok);
  EXPECT_EQ(r.smtp_error.value_or(""),
            "SMTP недоступен или логин отклонён: permanent error (535): 5.7.8 Authentication credentials invalid");
}

// The login worked; a server that then closes instead of answering LOGOUT changes nothing.
TEST(ConnectionTest, LogoutFailureStillCountsAsSuccess) {
  using wrenpost::testing::FakePeer;
  struct Case {
    const char* name;
    FakePeer::Step answer;
  };
  // A LOGOUT never answered ends at its own limit, not at the general command limit of a minute.
  const Case cases[] = {{"closed", FakePeer::close()}, {"never answered", FakePeer::silence()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer plays its steps in order: greeting, LOGIN accepted under tag a1, then LOGOUT under
    // tag a2, which meets the case's answer instead of an OK.
    FakePeer imap({FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN "), FakePeer::send("a1 OK done\r\n"),
                   FakePeer::expect("a2 LOGOUT"), c.answer});
    net::ServerConfig peer{.host = "127.0.0.1", .port = imap.port(), .security = net::Security::plain, .username = "u"};
    auto o = options();
    o.timeouts.imap_logout = Millis(300);
    auto started = std::chrono::steady_clock::now();
    auto r = run_async(test_connection(peer, smtp_tls(), "alice-pass", o));
    // The bound lies between the two limits: a LOGOUT cut off at 300 ms leaves ample room for the
    // SMTP side, while one waiting the full minute would overrun it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(r.to_json().dump(), R"({"imapOk":true,"imapError":null,"smtpOk":true,"smtpError":null})");
    // Shows that the client really sent LOGOUT; the success above would look the same had it
    // skipped the command.
    EXPECT_THAT(imap.mismatches(), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace wrenpost::api
