// The transport against the test Dovecot and scripted TLS peers: which certificates and protocol
// versions are accepted, STARTTLS, and the limits on every step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "net/server_stream.h"
#include "support/dovecot_env.h"
#include "support/fake_peer.h"
#include "support/run_async.h"

namespace wrenpost::net {
namespace {

using testing::FakePeer;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using wrenpost::testing::dovecot;
using wrenpost::testing::run_async;

static auto* const kDovecot = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::DovecotEnvironment);

Timeouts short_limits() {
  Timeouts t;
  t.dns_resolve = Millis(2000);
  t.tcp_connect_attempt = Millis(2000);
  t.tls_handshake = Millis(300);
  return t;
}

ConnectOptions options(std::string host, std::uint16_t port, Security security, bool trust_test_ca = true) {
  ConnectOptions o{.host = std::move(host), .port = port, .security = security, .timeouts = short_limits()};
  o.timeouts.tls_handshake = Millis(5000);
  if (trust_test_ca) o.trust.extra_ca_pem = dovecot().ca_pem;
  return o;
}

// Connects and returns the first line the server sends (or the connection error's full text).
std::string greeting(ConnectOptions o) {
  return run_async([](ConnectOptions o) -> asio::awaitable<std::string> {
    auto conn = co_await ServerStream::open(std::move(o));
    if (!conn.ok()) co_return "error: " + conn.error().full_text();
    auto line = co_await conn.value()->read_line(1024, Millis(5000));
    co_return line.ok() ? *line : "error: " + line.error().full_text();
  }(std::move(o)));
}

TEST(NetTls, ImplicitTlsVerifiesNameOrAddressAgainstTheGivenCa) {
  EXPECT_THAT(greeting(options("localhost", dovecot().tls_port, Security::tls)), StartsWith("* OK"));
  EXPECT_THAT(greeting(options("127.0.0.1", dovecot().tls_port, Security::tls)), StartsWith("* OK"));
  EXPECT_THAT(greeting(options("127.0.0.2", dovecot().plain_port, Security::plain)), StartsWith("* OK"));
}

TEST(NetTls, UntrustedCertificatesAreRefused) {
  // Without the test CA the server's certificate leads to no embedded root.
  auto untrusted = greeting(options("localhost", dovecot().tls_port, Security::tls, false));
  EXPECT_THAT(untrusted, StartsWith("error: TLS-рукопожатие не удалось (возможно, неверный сертификат сервера): "));
  EXPECT_THAT(untrusted, HasSubstr("certificate verify failed"));

  struct Case {
    const char* name;
    const char* cert;
    const char* key;
    int max_version;
    const char* cause;
  };
  const Case cases[] = {
      {"self-signed", "self-cert.pem", "self-key.pem", 0, "certificate verify failed"},
      {"issued for other.test", "other-cert.pem", "other-key.pem", 0, "hostname mismatch"},
      {"TLS 1.1 only", "server-cert.pem", "server-key.pem", TLS1_1_VERSION, "protocol version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer({FakePeer::send("* OK hello\r\n")},
                  {.tls = true, .cert_pem = dovecot().file(c.cert), .key_pem = dovecot().file(c.key),
                   .max_tls_version = c.max_version});
    auto text = greeting(options("localhost", peer.port(), Security::tls));
    EXPECT_THAT(text, StartsWith("error: TLS-рукопожатие не удалось (возможно, неверный сертификат сервера): "));
    EXPECT_THAT(text, HasSubstr(c.cause));
  }
}

TEST(NetTls, TheTestCaAloneMakesAGoodPeerAcceptable) {
  // The same scripted peer with a proper certificate passes: the refusals above are about the
  // certificate or the protocol version, not about the peer.
  FakePeer peer({FakePeer::send("* OK hello\r\n")},
                {.tls = true, .cert_pem = dovecot().file("server-cert.pem"), .key_pem = dovecot().file("server-key.pem")});
  EXPECT_EQ(greeting(options("localhost", peer.port(), Security::tls)), "* OK hello");
}

TEST(NetTls, StarttlsUpgradesDovecotsConnection) {
  auto caps = run_async([]() -> asio::awaitable<std::string> {
    auto conn = co_await ServerStream::open(options("localhost", dovecot().starttls_port, Security::starttls));
    if (!conn.ok()) co_return "error: " + conn.error().full_text();
    auto& c = *conn.value();
    (void)co_await c.read_line(4096, Millis(5000));
    (void)co_await c.write("a1 STARTTLS\r\n", Millis(5000));
    auto ok = co_await c.read_line(4096, Millis(5000));
    if (!ok.ok() || !ok->starts_with("a1 OK")) co_return "no go-ahead";
    auto up = co_await c.start_tls(Millis(5000));
    if (!up.ok()) co_return "error: " + up.error().full_text();
    (void)co_await c.write("a2 CAPABILITY\r\n", Millis(5000));
    auto line = co_await c.read_line(4096, Millis(5000));
    co_return line.ok() && c.is_tls() ? *line : "not over TLS";
  }());
  EXPECT_THAT(caps, StartsWith("* CAPABILITY IMAP4rev1"));
  EXPECT_THAT(caps, ::testing::Not(HasSubstr("STARTTLS")));
}

TEST(NetTls, BytesAfterTheStarttlsGoAheadAreRefused) {
  // One write carries the go-ahead and a forged line; anything already buffered when TLS starts
  // would later be read as if it had come over TLS.
  FakePeer peer({FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 STARTTLS"),
                 FakePeer::send("a1 OK go ahead\r\n* OK injected\r\n")});
  auto text = run_async([&]() -> asio::awaitable<std::string> {
    auto conn = co_await ServerStream::open(options("localhost", peer.port(), Security::starttls));
    auto& c = *conn.value();
    (void)co_await c.read_line(4096, Millis(5000));
    (void)co_await c.write("a1 STARTTLS\r\n", Millis(5000));
    auto ok = co_await c.read_line(4096, Millis(5000));
    if (!ok.ok() || *ok != "a1 OK go ahead") co_return "no go-ahead";
    auto up = co_await c.start_tls(Millis(5000));
    co_return up.ok() ? "upgraded" : up.error().full_text();
  }());
  EXPECT_EQ(text, "TLS поверх STARTTLS не удался: сервер прислал данные до начала TLS");
}

TEST(NetLimits, SilentPeersHitEveryLimit) {
  // A TCP peer that never speaks TLS: the handshake ends at its limit.
  FakePeer silent({FakePeer::silence()});
  auto o = options("localhost", silent.port(), Security::tls);
  o.timeouts.tls_handshake = Millis(100);
  EXPECT_EQ(greeting(o), "error: таймаут TLS-рукопожатия");

  // A plain peer that never sends a line: the read ends at its limit.
  FakePeer mute({FakePeer::silence()});
  auto read = run_async([&]() -> asio::awaitable<std::pair<std::string, ErrorKind>> {
    auto conn = co_await ServerStream::open(options("127.0.0.1", mute.port(), Security::plain));
    auto line = co_await conn.value()->read_line(100, Millis(50));
    co_return std::pair{line.ok() ? *line : line.error().full_text(), line.ok() ? ErrorKind::other : line.error().kind()};
  }());
  EXPECT_EQ(read.first, "таймаут");
  EXPECT_EQ(read.second, ErrorKind::timeout);
}

TEST(NetConnect, ResolutionAndConnectionFailuresNameTheirCause) {
  EXPECT_THAT(greeting(options("no-such-host.invalid", 143, Security::plain)),
              StartsWith("error: не удалось разрешить no-such-host.invalid: "));
  std::uint16_t closed_port = 0;
  {
    FakePeer gone({FakePeer::close()});
    closed_port = gone.port();
  }
  EXPECT_EQ(greeting(options("127.0.0.1", closed_port, Security::plain)),
            "error: 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused");
}

}  // namespace
}  // namespace wrenpost::net
