/*
 * Connects harness accounts with the test servers. The server settings take their ports from the
 * running servers and feed both the JSON configuration and the directly stored account. A test
 * passes trust_test_servers when it builds the harness, stores an account, and uses deliver_to to
 * put mail on the server for a sync to find.
 */
#include "support/mail_peers.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/dovecot_env.h"
#include "support/smtp_env.h"
#include "support/temp_dir.h"

namespace wrenpost::testing {

api::ServerConfig test_imap(const std::string& user) {
  return {"127.0.0.2", dovecot().plain_port, api::Security::plain, user};
}

api::ServerConfig test_smtp(const std::string& user) {
  return {"127.0.0.1", smtp_server().tls_port, api::Security::tls, user};
}

namespace {

// The security value is written as text by api::security_text, and ordered_json keeps the members
// in the order given here.
nlohmann::ordered_json server_json(const api::ServerConfig& s) {
  return {{"host", s.host}, {"port", s.port}, {"security", api::security_text(s.security)}, {"username", s.username}};
}

}  // namespace

std::string account_config_json(const std::string& user, const std::string& email) {
  nlohmann::ordered_json cfg = {{"displayName", user},
                                {"email", email.empty() ? user + "@example.test" : email},
                                {"fromName", user},
                                {"imap", server_json(test_imap(user))},
                                {"smtp", server_json(test_smtp(user))},
                                {"provider", "custom"}};
  return cfg.dump();
}

// The signature matches CoreOptionsChange, so the function itself can be passed to the
// ShellHarness constructor.
void trust_test_servers(api::CoreOptions& options) { options.trust.extra_ca_pem = dovecot().ca_pem; }

// The password is not checked here: a wrong one is stored just the same, which lets a test provoke
// a login failure later. Both protocols get the same password. Returns 0 when the account cannot
// be created.
std::int64_t stored_account(ShellHarness& h, const std::string& user, const std::string& password) {
  api::AccountConfig config{user, user + "@example.test", user, "custom", test_imap(user), test_smtp(user)};
  auto id = h.core().create_account(config);
  EXPECT_TRUE(id.ok()) << id.error().full_text();
  if (!id) return 0;
  EXPECT_TRUE(h.core().set_secret(*id, "imap", password));
  EXPECT_TRUE(h.core().set_secret(*id, "smtp", password));
  return *id;
}

void deliver_to(const std::string& user, const std::string& folder, const std::string& text) {
  TempDir dir;
  auto path = dir.path() / "m.eml";
  // The temporary stream is flushed and closed at the end of this statement, before doveadm reads
  // the file. Binary mode keeps the CRLF line ends.
  std::ofstream(path, std::ios::binary) << text;
  // The values arrive as positional parameters, so the shell does not interpret characters in
  // them. The word "save" after the script fills $0, which makes the configuration file $1, the
  // user $2, the folder $3 and the letter $4. Through exec the exit status is that of doveadm.
  const std::string script = "exec doveadm -c \"$1\" save -u \"$2\" -m \"$3\" < \"$4\"";
  ASSERT_EQ(run_program({"bash", "-c", script, "save", dovecot().file("dovecot.conf").string(), user, folder,
                         path.string()}),
            0);
}

}  // namespace wrenpost::testing
