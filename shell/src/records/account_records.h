#pragma once
// JSON forms of the account records: the server and account settings the add-account form sends,
// the account and mail-provider rows the interface lists, a connection test's and a sign-in's result.
#include <string>

#include "api/connection_result.h"
#include "api/json.h"
#include "api/records.h"
#include "util/error.h"

namespace wrenpost::shell::records {

using JsonValue = api::json::Document;

// Every key required; a port outside 0..65535 or a security text other than "tls", "starttls",
// "plain" is refused with the reader's message.
Result<api::ServerConfig> read_server_config(const JsonValue& value);
Result<api::AccountConfig> read_account_config(const JsonValue& value);

void write_account(api::json::Writer& w, const api::AccountDto& account);
void write_mail_provider(api::json::Writer& w, const api::MailProviderDto& provider);
void write_connection_test(api::json::Writer& w, const api::ConnectionTestResult& result);
// A fresh sign-in's grant as the interface sees it: the four keys in alphabetical order, the
// refresh token only as whether there is one.
void write_authorize_result(api::json::Writer& w, const api::OAuthToken& token);

}  // namespace wrenpost::shell::records
