#pragma once
// JSON forms of the account records: the server and account settings the add-account form sends,
// and the account and mail-provider rows the interface lists.
#include <string>

#include "account/providers.h"
#include "store/accounts.h"
#include "store/records_json.h"
#include "util/error.h"

namespace wrenpost::shell::records {

using JsonValue = store::json::Document;

// Every key required; a port outside 0..65535 or a security text other than "tls", "starttls",
// "plain" is refused with the reader's message.
Result<net::ServerConfig> read_server_config(const JsonValue& value);
Result<store::AccountConfig> read_account_config(const JsonValue& value);

void write_account(store::json::Writer& w, const store::AccountDto& account);
void write_mail_provider(store::json::Writer& w, const account::MailProviderDto& provider);

}  // namespace wrenpost::shell::records
