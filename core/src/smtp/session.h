#pragma once
// One SMTP conversation over the shared transport: greeting, EHLO, STARTTLS, AUTH, then mail
// transactions, NOOP and QUIT. Every step runs under its own time limit.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/server_stream.h"
#include "smtp/reply.h"
#include "smtp/transport.h"
#include "util/error.h"

namespace wrenpost::smtp {

class SmtpSession {
 public:
  // Connected, secured as the transport says, and logged in.
  static asio::awaitable<Result<std::unique_ptr<SmtpSession>>> open(const SmtpTransport& transport);

  asio::awaitable<Status> send(const Envelope& envelope, std::string_view message);
  asio::awaitable<Status> noop();
  // Says goodbye; the answer does not matter, but waiting for it is still time-limited.
  asio::awaitable<void> quit();

  const EhloInfo& ehlo() const { return ehlo_; }

 private:
  SmtpSession(std::unique_ptr<net::ServerStream> conn, const SmtpTransport& transport)
      : conn_(std::move(conn)), transport_(transport) {}

  asio::awaitable<Status> greet_and_secure();
  asio::awaitable<Status> say_ehlo();
  asio::awaitable<Status> authenticate();
  asio::awaitable<Result<Reply>> read_reply(Millis limit, std::string_view step);
  // Writes one command line and reads its reply. `shown` names the step in errors (never the
  // line itself, which may carry a secret).
  asio::awaitable<Result<Reply>> command(std::string_view line, std::string_view shown, Millis limit);
  Error io_error(const Error& cause, std::string_view step) const;
  // A refusing reply as an error, with what the AUTH exchange sent taken out of its text.
  Error refusal(const Reply& reply) const;
  void keep_out_of_errors(const std::string& decoded, const std::string& sent);

  std::unique_ptr<net::ServerStream> conn_;
  const SmtpTransport& transport_;
  EhloInfo ehlo_;
  std::vector<std::string> secrets_;  // what the AUTH exchange sent, in every form
};

}  // namespace wrenpost::smtp
