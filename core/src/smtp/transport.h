#pragma once
// An account's SMTP settings and secret turned into a ready transport: TLS mode, mechanisms in
// order of preference, credentials and time limits. Building it opens nothing; every send or
// check opens its own connection and drops it afterwards.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/server_config.h"
#include "net/tls.h"
#include "smtp/outgoing_mail.h"
#include "smtp/secret.h"
#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::smtp {

enum class Mechanism { plain, login, xoauth2 };
std::string_view mechanism_name(Mechanism mechanism);

struct TransportOptions {
  Timeouts timeouts = default_timeouts();
  net::TrustOptions trust;  // tests add their own CA here
  // The kind of secret when the caller knows it; otherwise it is told from the secret's prefix.
  std::optional<SecretKind> kind;
};

struct SmtpTransport {
  net::ServerConfig server;
  std::string user;
  std::string password;  // the password, or the access token for XOAUTH2
  std::vector<Mechanism> mechanisms;
  std::string helo_name;
  TransportOptions options;

  // Sends the wire copy to the envelope's recipients. Errors are the client's forms
  // (client_error.h); send_mail wraps them with smtp_send_error.
  asio::awaitable<Status> send(const OutgoingMessage& message) const;
  // The same, calling `accepted` the moment the server has answered 250 to the data (before QUIT).
  asio::awaitable<Status> send(const OutgoingMessage& message, std::function<void()> accepted) const;
  // Connects, secures, logs in, NOOP (its answer ignored) and QUIT.
  asio::awaitable<Status> check() const;
};

// Errors: "не удалось настроить TLS для {host}" / "не удалось настроить STARTTLS для {host}" with the
// reason as cause, when the host cannot name a TLS server or the TLS settings cannot be built.
Result<SmtpTransport> smtp_transport(const net::ServerConfig& server, std::string_view secret,
                                     TransportOptions options = {});

// "SMTP недоступен или логин отклонён: {client error}" on any failure.
// (Overloads instead of a default argument: GCC 12 miscompiles those on coroutines.)
asio::awaitable<Status> smtp_connect_auth(net::ServerConfig server, std::string secret, TransportOptions options);
inline asio::awaitable<Status> smtp_connect_auth(net::ServerConfig server, std::string secret) {
  return smtp_connect_auth(std::move(server), std::move(secret), TransportOptions());
}

// What send_mail reports when the transport could not send: "SMTP не принял письмо: {client error}".
Error smtp_send_error(const Error& client_error);

// The name sent with EHLO: the host's DNS name, or "[127.0.0.1]" when it cannot be read or is no
// valid domain.
std::string local_helo_name();

}  // namespace wrenpost::smtp
