/*
 * Turns account settings and a secret into an SmtpTransport, and runs whole sessions from it.
 * smtp_transport() validates the TLS side and picks mechanisms without connecting; send() and
 * check() each open a session, do their work and quit. The session keeps a reference to the
 * transport, so the transport must stay alive until the coroutine finishes.
 */
#include "smtp/transport.h"

#include <unistd.h>

#include <cctype>

#include <fmt/format.h>

#include "smtp/session.h"

namespace wrenpost::smtp {
namespace {

// Accepts dot-separated labels of 1 to 63 letters, digits or hyphens, 253 characters in total.
// "laptop" passes; "a..b" and "my_host" do not.
bool is_domain_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  // Zero here means the name ended in a dot, which is refused too.
  return label > 0;
}

}  // namespace

std::string_view mechanism_name(Mechanism mechanism) {
  switch (mechanism) {
    case Mechanism::plain: return "PLAIN";
    case Mechanism::login: return "LOGIN";
    case Mechanism::xoauth2: return "XOAUTH2";
  }
  return "";
}

std::string local_helo_name() {
  // The zeroed buffer and the length one short keep the name terminated even if gethostname
  // truncates it.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) == 0 && is_domain_name(name)) return name;
  return "[127.0.0.1]";
}

Result<SmtpTransport> smtp_transport(const net::ServerConfig& server, std::string_view secret,
                                     TransportOptions options) {
  if (server.security != net::Security::plain) {
    const char* what = server.security == net::Security::tls ? "TLS" : "STARTTLS";
    std::string outer = fmt::format("не удалось настроить {} для {}", what, server.host);
    if (!net::is_valid_server_name(server.host))
      return Error(fmt::format("некорректное имя сервера: {}", server.host)).context(outer);
    // The context is built only to report bad trust settings now and is then dropped.
    auto context = net::tls_client_context(options.trust);
    if (!context.ok()) return std::move(context).error().context(outer);
  }
  SmtpTransport transport;
  transport.server = server;
  transport.user = server.username;
  // A kind given by the caller wins; the guess is computed either way but then ignored.
  SecretKind kind = options.kind.value_or(classify_secret(secret));
  if (kind == SecretKind::token) {
    transport.password = bearer_token_of(secret);
    transport.mechanisms = {Mechanism::xoauth2};
  } else {
    transport.password = std::string(secret);
    transport.mechanisms = {Mechanism::plain, Mechanism::login};
  }
  transport.helo_name = local_helo_name();
  // Moved last, because options.trust and options.kind are read above.
  transport.options = std::move(options);
  return transport;
}

asio::awaitable<Status> SmtpTransport::send(const OutgoingMessage& message) const {
  co_return co_await send(message, std::function<void()>());
}

asio::awaitable<Status> SmtpTransport::send(const OutgoingMessage& message, std::function<void()> accepted) const {
  auto session = co_await SmtpSession::open(*this);
  if (!session.ok()) co_return std::move(session).error();
  auto sent = co_await session.value()->send(message.envelope, message.wire);
  // Told before QUIT: the letter is the server's from its answer to the data on.
  if (sent.ok() && accepted) accepted();
  // The outcome of QUIT does not touch `sent`, so a lost goodbye cannot turn a delivered message
  // into a failure.
  co_await session.value()->quit();
  co_return sent;
}

asio::awaitable<Status> SmtpTransport::check() const {
  auto session = co_await SmtpSession::open(*this);
  if (!session.ok()) co_return std::move(session).error();
  (void)co_await session.value()->noop();
  co_await session.value()->quit();
  co_return Status{};
}

// Parameters are taken by value because the coroutine may suspend while a caller's temporaries
// vanish. The transport lives in the coroutine frame for as long as check() uses it.
asio::awaitable<Status> smtp_connect_auth(net::ServerConfig server, std::string secret, TransportOptions options) {
  auto transport = smtp_transport(server, secret, std::move(options));
  if (!transport.ok()) co_return std::move(transport).error();
  auto checked = co_await transport->check();
  if (!checked.ok()) co_return Error("SMTP недоступен или логин отклонён: " + checked.error().full_text());
  co_return Status{};
}

Error smtp_send_error(const Error& client_error) {
  return Error("SMTP не принял письмо: " + client_error.full_text());
}

}  // namespace wrenpost::smtp
