#pragma once
// The test Dovecot and SMTP server as the shell's commands meet them: server settings of a test
// user, a harness whose core trusts their CA, and delivery of a letter into a user's folder.
#include <string>

#include "api/records.h"
#include "support/shell_harness.h"

namespace wrenpost::testing {

// Plain IMAP on 127.0.0.2 and implicit-TLS SMTP on 127.0.0.1 for `user`.
api::ServerConfig test_imap(const std::string& user);
api::ServerConfig test_smtp(const std::string& user);
// {"displayName", "email", "fromName", "imap", "smtp", "provider"} for `user`@example.test.
std::string account_config_json(const std::string& user, const std::string& email = "");

// Core options that trust the test servers' CA.
void trust_test_servers(api::CoreOptions& options);

// A password account of a test user stored directly (no connection test), with both secrets.
std::int64_t stored_account(ShellHarness& h, const std::string& user, const std::string& password);

// Stores the letter text as it stands into the user's folder (doveadm save).
void deliver_to(const std::string& user, const std::string& folder, const std::string& text);

}  // namespace wrenpost::testing
