/*
 * Logs in to mail servers with the given settings and turns each outcome into a report or a
 * Status. test_connection() tries IMAP and then SMTP and puts both outcomes into one
 * ConnectionTestResult, while the two OAuth checks try one server each and return its error. The
 * sessions are local to the coroutines, so no connection is handed to the caller.
 */
#include "api/connection_test.h"

#include <nlohmann/json.hpp>

#include "imapclient/connect.h"
#include "imapclient/login_secret.h"
#include "net/with_limit.h"
#include "smtp/transport.h"

namespace wrenpost::api {

nlohmann::ordered_json ConnectionTestResult::to_json() const {
  nlohmann::ordered_json out;
  out["imapOk"] = imap_ok;
  // Both branches name the JSON type because a string and nullptr have no common type for the
  // conditional operator.
  out["imapError"] = imap_error ? nlohmann::ordered_json(*imap_error) : nlohmann::ordered_json(nullptr);
  out["smtpOk"] = smtp_ok;
  out["smtpError"] = smtp_error ? nlohmann::ordered_json(*smtp_error) : nlohmann::ordered_json(nullptr);
  return out;
}

// The parameters are taken by value so that they live in the coroutine frame; a reference could
// dangle once the coroutine is suspended.
asio::awaitable<ConnectionTestResult> test_connection(net::ServerConfig imap, net::ServerConfig smtp,
                                                      std::string password, ConnectionTestOptions options) {
  ConnectionTestResult result;
  // The password is not moved here, as the SMTP login below needs it again.
  auto session = co_await imapclient::imap_connect(imap, imapclient::LoginSecret::password(password),
                                                   options.timeouts, options.trust);
  if (session.ok()) {
    // The login already worked; whatever LOGOUT says (within its own limit) changes nothing.
    auto& imap_session = *session.value();
    (void)co_await net::with_limit(imap_session.logout(), options.timeouts.imap_logout,
                                   [&imap_session] { imap_session.close(); });
    result.imap_ok = true;
  } else {
    result.imap_error = session.error().full_text();
  }

  smtp::TransportOptions smtp_options;
  smtp_options.timeouts = options.timeouts;
  smtp_options.trust = options.trust;
  smtp_options.kind = smtp::SecretKind::password;
  auto checked = co_await smtp::smtp_connect_auth(smtp, password, smtp_options);
  if (checked.ok()) result.smtp_ok = true;
  else result.smtp_error = checked.error().full_text();
  co_return result;
}

asio::awaitable<Status> check_imap_oauth_login(net::ServerConfig imap, std::string address, std::string access_token,
                                               ConnectionTestOptions options) {
  // The address becomes part of the secret itself, next to the token.
  auto secret = imapclient::LoginSecret::xoauth2(imapclient::xoauth2_initial_response(address, access_token));
  auto session = co_await imapclient::imap_connect(std::move(imap), std::move(secret), options.timeouts, options.trust);
  if (!session.ok()) co_return std::move(session).error();
  co_return ok_status();
}

// Takes no address, unlike the IMAP check, so the user name for the login has to come with the
// server settings.
asio::awaitable<Status> check_smtp_oauth_login(net::ServerConfig smtp, std::string access_token,
                                               ConnectionTestOptions options) {
  smtp::TransportOptions smtp_options;
  smtp_options.timeouts = options.timeouts;
  smtp_options.trust = options.trust;
  smtp_options.kind = smtp::SecretKind::token;
  co_return co_await smtp::smtp_connect_auth(std::move(smtp), "XOAUTH2 " + access_token, smtp_options);
}

}  // namespace wrenpost::api
