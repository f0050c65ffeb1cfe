#pragma once
// Opening a logged-in IMAP session: TCP, TLS directly or after STARTTLS (or none), the greeting,
// and LOGIN or AUTHENTICATE XOAUTH2 — every step under its limit from Timeouts, every failure an
// error whose Russian text names the step. Error texts never hold the login line, the password
// or the XOAUTH2 string.
#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "imapclient/login_secret.h"
#include "imapclient/session.h"
#include "net/server_config.h"
#include "net/tls.h"
#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::imapclient {

// `trust` adds a root beside the embedded ones; only tests pass one.
// (Overloads instead of default arguments: GCC 12 miscompiles those on coroutines.)
asio::awaitable<Result<std::unique_ptr<ImapSession>>> imap_connect(net::ServerConfig server, LoginSecret secret,
                                                                   Timeouts timeouts, net::TrustOptions trust);
inline asio::awaitable<Result<std::unique_ptr<ImapSession>>> imap_connect(net::ServerConfig server, LoginSecret secret,
                                                                          Timeouts timeouts) {
  return imap_connect(std::move(server), std::move(secret), timeouts, net::TrustOptions());
}
inline asio::awaitable<Result<std::unique_ptr<ImapSession>>> imap_connect(net::ServerConfig server, LoginSecret secret) {
  return imap_connect(std::move(server), std::move(secret), default_timeouts(), net::TrustOptions());
}

// The login step alone, on a connected session that is not yet authenticated. The greeting is read
// first unless `greeting_consumed` (after STARTTLS no greeting comes).
asio::awaitable<Status> login(ImapSession& session, LoginSecret secret, net::ServerConfig server,
                              bool greeting_consumed);

}  // namespace wrenpost::imapclient
