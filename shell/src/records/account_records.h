#pragma once
// JSON forms of the account records: the server and account settings the add-account form sends,
// and the account and mail-provider rows the interface lists.
#include <string>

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

}  // namespace wrenpost::shell::records
