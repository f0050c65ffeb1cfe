#pragma once
// Trying out IMAP and SMTP settings before an account is saved: log in to each server once and
// report, for each, whether it worked and, if not, the whole error text. Never fails as a whole;
// reads and writes nothing, logs nothing. Also the two logins that check a fresh OAuth grant.
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/connection_result.h"
#include "net/server_config.h"
#include "net/tls.h"
#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::api {

struct ConnectionTestOptions {
  Timeouts timeouts = default_timeouts();
  net::TrustOptions trust;  // tests add their own CA here
};

// IMAP first (LOGIN, then LOGOUT whose outcome does not matter), then SMTP (AUTH, NOOP, QUIT),
// one after the other; SMTP also runs when IMAP failed. The password is what the user typed, so
// it is used as a password on both servers whatever it begins with.
// (Overloads instead of a default argument: GCC 12 miscompiles those on coroutines.)
asio::awaitable<ConnectionTestResult> test_connection(net::ServerConfig imap, net::ServerConfig smtp,
                                                      std::string password, ConnectionTestOptions options);
inline asio::awaitable<ConnectionTestResult> test_connection(net::ServerConfig imap, net::ServerConfig smtp,
                                                             std::string password) {
  return test_connection(std::move(imap), std::move(smtp), std::move(password), ConnectionTestOptions());
}

// The logins of a fresh OAuth grant before its account is stored. IMAP: AUTHENTICATE XOAUTH2 for
// `address` with the access token; the logged-in connection is dropped at once, without LOGOUT.
asio::awaitable<Status> check_imap_oauth_login(net::ServerConfig imap, std::string address, std::string access_token,
                                               ConnectionTestOptions options);
// SMTP: XOAUTH2 with the access token ("SMTP недоступен или логин отклонён: {}" on failure).
asio::awaitable<Status> check_smtp_oauth_login(net::ServerConfig smtp, std::string access_token,
                                               ConnectionTestOptions options);

}  // namespace wrenpost::api
