/*
 * Drives one SMTP conversation as a chain of coroutines: open() connects, greets, upgrades to TLS
 * if configured and logs in, after which send(), noop() and quit() work on the same connection.
 * Each command goes through command(), which writes a line and waits for its reply, so nothing is
 * pipelined. The last EHLO reply is kept in ehlo_ and decides the login mechanism and the MAIL
 * FROM parameters. Secrets used in AUTH are collected in secrets_, and refusal() strips them from
 * later server texts. The session refers to its transport without copying it, so the transport
 * must outlive it.
 */
#include "smtp/session.h"

#include <chrono>

#include <fmt/format.h>

#include "smtp/address_syntax.h"
#include "smtp/client_error.h"
#include "smtp/data_stuffing.h"
#include "util/encoding.h"
#include "util/redact.h"

namespace wrenpost::smtp {
namespace {

using Clock = std::chrono::steady_clock;

// Never returns zero or a negative time: an expired deadline, or a remainder under 1 ms that the
// cast truncates to 0, becomes 1 ms. Callers can therefore pass the result straight on as a limit.
Millis remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
  return left.count() > 0 ? left : Millis(1);
}

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
  // ASCII.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The whole transfer may take the base time plus a share for every started MiB.
Millis data_limit(const Timeouts& t, std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // Rounds up: 1 byte and 1048576 bytes both count as 1 MiB, 1048577 bytes as 2. An empty body
  // counts as 0 and gets the base time alone.
  auto mib = static_cast<Millis::rep>((bytes + kMiB - 1) / kMiB);
  return t.smtp_data_base + t.smtp_data_per_mib * mib;
}

// `text` as a reply text shows it: control characters as spaces.
std::string as_shown(std::string text) {
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up stay as they are, so UTF-8 text survives.
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return text;
}

}  // namespace

// Registers three forms because a server can echo any of them: the Base64 line, the raw bytes, and
// the raw bytes as displayed. For PLAIN the raw "\0user\0pw" is displayed as " user pw", which a
// search for the raw form alone would miss.
void SmtpSession::keep_out_of_errors(const std::string& decoded, const std::string& sent) {
  secrets_.push_back(sent);
  secrets_.push_back(decoded);
  secrets_.push_back(as_shown(decoded));
}

// Before authenticate() the list is empty and the error passes unchanged. The list is not cleared
// after login, so refusals of MAIL, RCPT and DATA are redacted as well.
Error SmtpSession::refusal(const Reply& reply) const {
  Error error = reply_error(reply);
  return secrets_.empty() ? error : util::redact(error, secrets_);
}

// Only a timeout gets the step's name in its text. An overlong line is classed as a response
// error, because the server did answer; other causes count as network errors.
Error SmtpSession::io_error(const Error& cause, std::string_view step) const {
  if (cause.is(ErrorKind::timeout))
    return client_error("network error", Error(ErrorKind::timeout, fmt::format("таймаут: сервер SMTP не ответил на {}", step)));
  if (cause.is(ErrorKind::too_long)) return client_error("response error", cause);
  return client_error("network error", cause);
}

asio::awaitable<Result<Reply>> SmtpSession::read_reply(Millis limit, std::string_view step) {
  // One deadline covers the whole reply, so a server that trickles out continuation lines does not
  // get a fresh limit for each.
  auto deadline = Clock::now() + limit;
  ReplyParser parser;
  while (true) {
    auto line = co_await conn_->read_line(kMaxReplyLine, remaining(deadline));
    if (!line.ok()) co_return io_error(line.error(), step);
    parser.feed(*line);
    // The line is fed with its CRLF put back, as the parser works on raw wire bytes. Feeding one
    // line per pass also means that a finished reply is returned before anything of the next one
    // is read into this local parser.
    parser.feed("\r\n");
    auto reply = parser.next();
    if (!reply.ok()) co_return client_error("response error", reply.error());
    if (*reply) co_return std::move(**reply);
  }
}

asio::awaitable<Result<Reply>> SmtpSession::command(std::string_view line, std::string_view shown, Millis limit) {
  // Writing and waiting share the limit: if the write takes 2 s of 10 s, the reply has 8 s left.
  auto deadline = Clock::now() + limit;
  std::string wire(line);
  wire += "\r\n";
  auto written = co_await conn_->write(wire, limit);
  if (!written.ok()) co_return io_error(written.error(), shown);
  co_return co_await read_reply(remaining(deadline), shown);
}

asio::awaitable<Result<std::unique_ptr<SmtpSession>>> SmtpSession::open(const SmtpTransport& transport) {
  const Timeouts& t = transport.options.timeouts;
  net::ConnectOptions connect;
  connect.host = transport.server.host;
  connect.port = transport.server.port;
  connect.security = transport.server.security;
  connect.timeouts = t;
  // Replaces the general per-attempt connect limit with the SMTP one; the other limits stay as
  // configured.
  connect.timeouts.tcp_connect_attempt = t.smtp_connect_attempt;
  connect.trust = transport.options.trust;
  auto conn = co_await net::ServerStream::open(connect);
  if (!conn.ok()) co_return client_error("Connection error", conn.error());

  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<SmtpSession> session(new SmtpSession(std::move(conn).value(), transport));
  auto ready = co_await session->greet_and_secure();
  if (!ready.ok()) co_return std::move(ready).error();
  auto logged_in = co_await session->authenticate();
  if (!logged_in.ok()) {
    // The server is still answering after a refused login, so it gets a QUIT. The login error is
    // what the caller receives, whatever becomes of the QUIT.
    co_await session->quit();
    co_return std::move(logged_in).error();
  }
  co_return std::move(session);
}

asio::awaitable<Status> SmtpSession::say_ehlo() {
  auto reply = co_await command("EHLO " + transport_.helo_name, "EHLO", transport_.options.timeouts.smtp_command);
  if (!reply.ok()) co_return std::move(reply).error();
  if (reply->code != 250) co_return refusal(*reply);
  // Replaces the previous capabilities as a whole, so nothing from an earlier EHLO lingers.
  ehlo_ = parse_ehlo(*reply);
  co_return Status{};
}

asio::awaitable<Status> SmtpSession::greet_and_secure() {
  const Timeouts& t = transport_.options.timeouts;
  auto greeting = co_await read_reply(t.smtp_command, "приветствие");
  if (!greeting.ok()) co_return std::move(greeting).error();
  if (greeting->code != 220) co_return refusal(*greeting);
  auto said = co_await say_ehlo();
  if (!said.ok()) co_return said;
  // For plain and for TLS from the first byte the setup ends here, with the capabilities just
  // read.
  if (transport_.server.security != net::Security::starttls) co_return Status{};

  // Required, never opportunistic: without STARTTLS we stop here, before any secret is sent.
  if (!ehlo_.starttls) {
    co_await quit();
    co_return client_error("internal client error", Error(ErrorKind::unsupported, "сервер не предлагает STARTTLS; без шифрования вход не выполняется"));
  }
  auto go = co_await command("STARTTLS", "STARTTLS", t.smtp_command);
  if (!go.ok()) co_return std::move(go).error();
  // The handshake may start only after a 220; on any other answer the server goes on speaking
  // plain text.
  if (go->code != 220) co_return refusal(*go);
  auto secured = co_await conn_->start_tls(t.tls_handshake);
  if (!secured.ok()) {
    if (secured.error().is(ErrorKind::timeout))
      co_return client_error("tls error", Error(ErrorKind::timeout, "таймаут TLS-рукопожатия"));
    co_return client_error("tls error", secured.error());
  }
  // EHLO is repeated because the first list came unencrypted and servers often advertise AUTH only
  // under TLS. authenticate() then chooses from the encrypted answer.
  co_return co_await say_ehlo();
}

asio::awaitable<Status> SmtpSession::authenticate() {
  const Timeouts& t = transport_.options.timeouts;
  const Mechanism* chosen = nullptr;
  // The transport's order decides, not the server's: with {plain, login} configured, a server
  // offering "LOGIN PLAIN" gets PLAIN.
  for (const auto& m : transport_.mechanisms)
    if (ehlo_.offers_auth(mechanism_name(m))) {
      chosen = &m;
      break;
    }
  if (!chosen) co_return client_error("internal client error", Error(ErrorKind::unsupported, "No compatible authentication mechanism was found"));

  // Whatever goes out in the exchange, encoded and decoded, never comes back in an error text: a
  // server may echo the line it refused.
  keep_out_of_errors(transport_.password, util::base64_encode(transport_.password));
  std::string first;
  switch (*chosen) {
    case Mechanism::plain: {
      const std::string sasl = sasl_plain(transport_.user, transport_.password);
      keep_out_of_errors(sasl, util::base64_encode(sasl));
      first = "AUTH PLAIN " + util::base64_encode(sasl);
      break;
    }
    case Mechanism::xoauth2: {
      const std::string sasl = sasl_xoauth2(transport_.user, transport_.password);
      keep_out_of_errors(sasl, util::base64_encode(sasl));
      first = "AUTH XOAUTH2 " + util::base64_encode(sasl);
      break;
    }
    case Mechanism::login:
      // LOGIN sends the user name and password as separate lines. The password was registered
      // above, so just the encoded user name is added.
      secrets_.push_back(util::base64_encode(transport_.user));
      first = "AUTH LOGIN";
      break;
  }
  std::string shown = fmt::format("AUTH {}", mechanism_name(*chosen));
  auto reply = co_await command(first, shown, t.smtp_command);
  // LOGIN asks for the user name, then the password; XOAUTH2 reports a bad token as a challenge
  // that wants an empty answer. Anything beyond that is cancelled with "*".
  for (int round = 0; reply.ok() && reply->code == 334 && round < 3; ++round) {
    // LOGIN answers with the user name, the password, then "*"; XOAUTH2 with an empty line, then
    // "*"; PLAIN with "*" at once, as its credentials went out with the command. After three
    // answers the loop stops even if the server keeps sending 334, and that 334 then fails the
    // check for 235.
    std::string answer;
    if (*chosen == Mechanism::login && round == 0) answer = util::base64_encode(transport_.user);
    else if (*chosen == Mechanism::login && round == 1) answer = util::base64_encode(transport_.password);
    else if (*chosen == Mechanism::xoauth2 && round == 0) answer = "";
    else answer = "*";
    reply = co_await command(answer, shown, t.smtp_command);
  }
  if (!reply.ok()) co_return std::move(reply).error();
  if (reply->code != 235) co_return refusal(*reply);
  co_return Status{};
}

asio::awaitable<Status> SmtpSession::send(const Envelope& envelope, std::string_view message) {
  const Timeouts& t = transport_.options.timeouts;
  // Every address is checked before the first command, so bad input costs no traffic and leaves no
  // half-open transaction.
  if (envelope.recipients.empty()) co_return client_error("internal client error", Error(ErrorKind::invalid_input, "нет ни одного получателя"));
  bool utf8 = !is_ascii(envelope.from);
  for (const auto& address : envelope.recipients) {
    // The address is pasted between angle brackets in a command line. A line break could start
    // another command, and "a@b> X=1" would close the path early and add a parameter.
    if (has_line_break_or_nul(address) || address.find_first_of("<> ") != std::string::npos)
      co_return client_error("internal client error", Error(ErrorKind::invalid_input, "недопустимый адрес получателя"));
    utf8 = utf8 || !is_ascii(address);
  }
  if (has_line_break_or_nul(envelope.from) || envelope.from.find_first_of("<> ") != std::string::npos)
    co_return client_error("internal client error", Error(ErrorKind::invalid_input, "недопустимый адрес отправителя"));
  // One non-ASCII address, sender or recipient, makes the whole transaction need SMTPUTF8.
  if (utf8 && !ehlo_.smtputf8)
    co_return client_error("internal client error", Error(ErrorKind::unsupported, "сервер не принимает адреса не в ASCII (нет SMTPUTF8)"));

  std::string body = stuff_for_data(message);
  std::string mail = "MAIL FROM:<" + envelope.from + ">";
  // Announcing the size lets a server refuse a too-large message before it is transferred.
  if (ehlo_.size_limit) mail += " SIZE=" + std::to_string(message.size());
  if (utf8) mail += " SMTPUTF8";
  auto reply = co_await command(mail, "MAIL FROM", t.smtp_command);
  if (!reply.ok()) co_return std::move(reply).error();
  if (reply->code != 250) co_return refusal(*reply);
  // One refused recipient stops the whole message: nobody gets a copy the user was told failed.
  for (const auto& address : envelope.recipients) {
    reply = co_await command("RCPT TO:<" + address + ">", "RCPT TO", t.smtp_command);
    if (!reply.ok()) co_return std::move(reply).error();
    // 251 means the server will forward to another address, which is acceptance too.
    if (reply->code != 250 && reply->code != 251) co_return refusal(*reply);
  }
  reply = co_await command("DATA", "DATA", t.smtp_command);
  if (!reply.ok()) co_return std::move(reply).error();
  if (reply->code != 354) co_return refusal(*reply);

  Millis limit = data_limit(t, body.size());
  auto deadline = Clock::now() + limit;
  // The body goes out as it is, with no terminator added here, so stuff_for_data has to supply the
  // end-of-data line.
  auto written = co_await conn_->write(body, limit);
  if (!written.ok()) co_return io_error(written.error(), "передачу письма");
  // Shares the deadline with the write. A timeout here leaves it open whether the server took the
  // message, unlike a refusal, which settles it.
  reply = co_await read_reply(remaining(deadline), "конец письма");
  if (!reply.ok()) co_return std::move(reply).error();
  if (reply->code != 250) co_return refusal(*reply);
  co_return Status{};
}

asio::awaitable<Status> SmtpSession::noop() {
  auto reply = co_await command("NOOP", "NOOP", transport_.options.timeouts.smtp_command);
  // The reply code is not looked at: any well-formed answer shows that the connection works.
  if (!reply.ok()) co_return std::move(reply).error();
  co_return Status{};
}

asio::awaitable<void> SmtpSession::quit() {
  // Makes a second call, or one after the connection is gone, a no-op.
  if (!conn_->is_open()) co_return;
  (void)co_await command("QUIT", "QUIT", transport_.options.timeouts.smtp_command);
  conn_->close();
}

}  // namespace wrenpost::smtp
