/*
 * Turns a server address and a secret into an authenticated session. imap_connect opens the
 * stream, runs upgrade when the security setting is STARTTLS, then calls login, which picks the
 * password or the XOAUTH2 exchange by the secret's kind. STARTTLS and login each compute one
 * absolute deadline and pass it through their steps, so slow steps share a budget instead of each
 * getting a fresh one. The greeting can be read only once: upgrade consumes it before STARTTLS,
 * and greeting_consumed carries that fact on to login.
 */
#include "imapclient/connect.h"

#include <algorithm>

#include <fmt/format.h>

#include "imapclient/quoting.h"
#include "util/encoding.h"
#include "util/redact.h"

namespace wrenpost::imapclient {

namespace {

using Clock = ImapSession::Clock;

constexpr const char* kLoginTimeout = "сервер IMAP не ответил на вход за 45 секунд";

// The forms in which a secret could come back in a server's text (util::redact adds their
// encodings): the value, as quoted in LOGIN, and the access token inside an XOAUTH2 string.
std::vector<std::string> secret_forms(const LoginSecret& secret) {
  std::vector<std::string> forms{secret.value};
  // Only the inside of the quotes: the quotes stay, as in the line the server echoed.
  if (auto quoted = quote_string(secret.value); quoted.ok() && quoted->size() >= 2 && quoted->front() == '"') {
    forms.push_back(quoted->substr(1, quoted->size() - 2));
  }
  constexpr std::string_view kBearer = "auth=Bearer ";
  if (auto at = secret.value.find(kBearer); secret.kind == LoginSecret::Kind::xoauth2 && at != std::string::npos) {
    // For a value such as "user=a", byte 1, "auth=Bearer T0K", byte 1, byte 1, begin lands on the
    // T and the cut stops before the next byte 1, giving "T0K". Without a closing byte 1, find
    // returns npos; npos - begin is still at least as long as what is left, so substr takes the
    // rest.
    const std::size_t begin = at + kBearer.size();
    forms.push_back(secret.value.substr(begin, secret.value.find('\x01', begin) - begin));
  }
  return forms;
}

// Reads the greeting, whatever its status; only its arrival matters.
asio::awaitable<Status> read_greeting(ImapSession& session, Clock::time_point deadline) {
  auto greeting = co_await session.read_response(deadline);
  if (!greeting.ok()) co_return std::move(greeting).error();
  co_return ok_status();
}

// The secret is not part of the command line: it leaves only through the answer handler, once the
// server has asked for it. A timeout in any step gives the same fixed text, and other failures
// keep their kind.
asio::awaitable<Status> login_xoauth2(ImapSession& session, const LoginSecret& secret, bool greeting_consumed,
                                      Clock::time_point deadline) {
  auto forms = secret_forms(secret);
  if (!greeting_consumed) {
    auto greeting = co_await read_greeting(session, deadline);
    if (!greeting.ok()) {
      if (greeting.error().is(ErrorKind::timeout)) co_return Error(ErrorKind::timeout, kLoginTimeout);
      if (greeting.error().is(ErrorKind::closed)) co_return Error(ErrorKind::closed, "сервер закрыл соединение до входа");
      co_return Error(fmt::format("не удалось прочитать приветствие IMAP: {}", util::redact(greeting.error().display(), forms)));
    }
  }
  // The first challenge gets the whole secret; any later one (a server reporting a token error)
  // gets an empty answer, after which the server ends the exchange with its tagged NO.
  bool first = true;
  // The handler refers to locals of this coroutine (first, secret), which stay alive because
  // await_tagged is awaited here to its end. Non-empty challenge text that is not Base64 yields a
  // protocol error before the secret is encoded; an empty challenge is accepted.
  ImapSession::ContinuationHandler answer = [&](const Response& challenge) -> Result<std::string> {
    if (!challenge.text.empty() && !util::base64_decode(challenge.text).ok()) {
      return Error(ErrorKind::protocol, "parse: the continuation request is not Base64");
    }
    if (!first) return std::string();
    first = false;
    return util::base64_encode(secret.value);
  };
  auto tag = co_await session.send_command("AUTHENTICATE XOAUTH2", deadline);
  // The empty error is a placeholder, overwritten by the wait below when the command was sent. A
  // failed send, a failed wait and a tagged status other than OK thus all end up in reply and
  // share the error returns at the end.
  Result<Response> reply = tag.ok() ? Result<Response>(Error("")) : Result<Response>(tag.error());
  if (tag.ok()) reply = co_await session.await_tagged(std::move(tag).value(), deadline, {}, std::move(answer));
  if (reply.ok() && reply->status != "OK") reply = session.tagged_error(*reply);
  if (reply.ok()) co_return ok_status();
  if (reply.error().is(ErrorKind::timeout)) co_return Error(ErrorKind::timeout, kLoginTimeout);
  co_return Error(reply.error().kind(), fmt::format(
      "сервер отклонил OAuth-токен: {}. Разрешите доступ по IMAP в настройках почты (у Яндекса: Настройки → "
      "Почтовые программы) и войдите заново.",
      util::redact(reply.error().display(), forms)));
}

asio::awaitable<Status> login_password(ImapSession& session, const LoginSecret& secret,
                                       const net::ServerConfig& server, bool greeting_consumed,
                                       Clock::time_point deadline) {
  auto forms = secret_forms(secret);
  // Used for every failure except the server's own refusal, which gets a separate text with
  // advice. The kind is kept so that callers can still tell, say, a closed connection from a
  // protocol error.
  auto other_failure = [&](const Error& e) {
    if (e.is(ErrorKind::timeout)) return Error(ErrorKind::timeout, kLoginTimeout);
    return Error(e.kind(), fmt::format("ошибка логина IMAP: {}", util::redact(e.display(), forms)));
  };
  // Both values are quoted before anything is read or sent, so one that quote_string refuses ends
  // the login without touching the connection.
  auto user = quote_string(server.username);
  auto password = quote_string(secret.value);
  if (!user.ok()) co_return other_failure(user.error());
  if (!password.ok()) co_return other_failure(password.error());
  if (!greeting_consumed) {
    auto greeting = co_await read_greeting(session, deadline);
    if (!greeting.ok()) co_return other_failure(greeting.error());
  }
  std::string line = fmt::format("LOGIN {} {}", *user, *password);
  auto tag = co_await session.send_command(std::move(line), deadline);
  if (!tag.ok()) co_return other_failure(tag.error());
  auto reply = co_await session.await_tagged(std::move(tag).value(), deadline);
  if (!reply.ok()) co_return other_failure(reply.error());
  if (reply->status == "OK") co_return ok_status();
  // Only the kind is taken from this error. The text comes from describe_status and is redacted,
  // because a server may echo the LOGIN line in its refusal.
  const Error rejected = session.tagged_error(*reply);
  co_return Error(rejected.kind(), fmt::format(
      "сервер отклонил логин: {}. Проверьте адрес, пароль и разрешение IMAP в настройках почты.",
      util::redact(describe_status(*reply), forms)));
}

// STARTTLS on a fresh plain connection, then the handshake: both within imap_starttls, the
// handshake also within tls_handshake.
asio::awaitable<Status> upgrade(ImapSession& session, Millis limit) {
  // One deadline covers the greeting, the command, its reply and the handshake.
  auto deadline = Clock::now() + limit;
  auto refused = [&](const Error& e) {
    if (e.is(ErrorKind::timeout)) return Error(ErrorKind::timeout, "таймаут STARTTLS");
    return Error(e.kind(), fmt::format("сервер отказал в STARTTLS: {}", e.display()));
  };
  auto greeting = co_await read_greeting(session, deadline);
  if (!greeting.ok()) co_return refused(greeting.error());
  auto tag = co_await session.send_command("STARTTLS", deadline);
  if (!tag.ok()) co_return refused(tag.error());
  auto reply = co_await session.await_tagged(std::move(tag).value(), deadline);
  if (!reply.ok()) co_return refused(reply.error());
  if (reply->status != "OK") co_return refused(session.tagged_error(*reply));
  // Anything the server sent after its go-ahead arrived in clear text and would be read as if it
  // had come over TLS (the STARTTLS injection).
  if (session.pending_bytes() > 0) {
    session.close();
    co_return Error(ErrorKind::tls, "сервер прислал данные до начала TLS").context("TLS поверх STARTTLS не удался");
  }
  // Responses queued up to here also came in clear text, so they are dropped before the session
  // goes on over TLS.
  session.unsolicited().clear();
  // With 4 s left until the deadline and a handshake limit of 10 s the handshake gets 4 s; with 20
  // s left it gets 10 s.
  auto secured = co_await session.connection().start_tls(std::min(remaining(deadline), session.timeouts().tls_handshake));
  if (!secured.ok()) {
    session.close();
    co_return std::move(secured).error();
  }
  co_return ok_status();
}

}  // namespace

// The secret and the server live by value in this coroutine's frame while the helpers take
// references to them, so each helper must be awaited to its end here, as it is. The imap_login
// limit starts now and includes the greeting when that is still to be read.
asio::awaitable<Status> login(ImapSession& session, LoginSecret secret, net::ServerConfig server,
                              bool greeting_consumed) {
  auto deadline = Clock::now() + session.timeouts().imap_login;
  if (secret.kind == LoginSecret::Kind::xoauth2) {
    co_return co_await login_xoauth2(session, secret, greeting_consumed, deadline);
  }
  co_return co_await login_password(session, secret, server, greeting_consumed, deadline);
}

asio::awaitable<Result<std::unique_ptr<ImapSession>>> imap_connect(net::ServerConfig server, LoginSecret secret,
                                                                   Timeouts timeouts, net::TrustOptions trust) {
  // A named value: GCC 12 mishandles aggregate temporaries inside co_await expressions.
  net::ConnectOptions options;
  options.host = server.host;
  options.port = server.port;
  options.security = server.security;
  options.timeouts = timeouts;
  options.trust = std::move(trust);
  auto connection = co_await net::ServerStream::open(std::move(options));
  if (!connection.ok()) co_return std::move(connection).error();
  auto session = std::make_unique<ImapSession>(std::move(connection).value(), timeouts);
  bool greeting_consumed = false;
  if (server.security == net::Security::starttls) {
    auto upgraded = co_await upgrade(*session, timeouts.imap_starttls);
    // This coroutine owns the session, so returning the error destroys it, and the caller never
    // receives a half-upgraded connection.
    if (!upgraded.ok()) co_return std::move(upgraded).error();
    greeting_consumed = true;
  }
  auto logged_in = co_await login(*session, secret, server, greeting_consumed);
  if (!logged_in.ok()) {
    session->close();
    co_return std::move(logged_in).error();
  }
  co_return std::move(session);
}

}  // namespace wrenpost::imapclient
