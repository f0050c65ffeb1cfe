/*
 * Translates the account records from and to JSON. The readers take an object key by key through
 * ObjectReader and signal the first fault by throwing ReadError; the two public readers turn that
 * exception into an Error result, so the helpers in the unnamed namespace must be called from
 * inside such a try block. The writers stream keys and values into the caller's Writer, check
 * nothing and each leave one finished object.
 */
#include "records/account_records.h"

#include <fmt/format.h>

namespace wrenpost::shell::records {

namespace {

using api::json::ObjectReader;
using api::json::ReadError;

// The JSON type is checked before the text is matched, so the two faults read differently: the
// number 5 is reported by its type, while "ssl" gets the list of accepted words. The text is
// borrowed from the document by reference, which is possible only after the string check.
api::Security read_security(const ObjectReader& r, std::string_view key) {
  const JsonValue& value = r.required_value(key);
  const std::string what = fmt::format("field `{}`", key);
  if (!value.is_string())
    throw ReadError{fmt::format("{}: invalid type: {}, expected variant identifier", what,
                                api::json::type_phrase(value))};
  auto security = api::security_from_text(value.get_ref<const std::string&>());
  if (!security)
    throw ReadError{fmt::format("{}: unknown variant identifier, expected one of `tls`, `starttls`, `plain`", what)};
  return *security;
}

api::ServerConfig server_config_members(const JsonValue& value) {
  ObjectReader r(value, "struct ServerConfig");
  api::ServerConfig server;
  server.host = r.required_string("host");
  // The limit is applied before the cast, so narrowing to 16 bits cannot wrap: 65536 is refused
  // instead of turning into 0, while 0 itself passes.
  server.port = static_cast<std::uint16_t>(ObjectReader::as_u64(r.required_value("port"), "field `port`", 65535));
  server.security = read_security(r, "security");
  server.username = r.required_string("username");
  return server;
}

}  // namespace

Result<api::ServerConfig> read_server_config(const JsonValue& value) {
  try {
    return server_config_members(value);
  } catch (const ReadError& e) {
    return Error(e.text);
  }
}

Result<api::AccountConfig> read_account_config(const JsonValue& value) {
  try {
    ObjectReader r(value, "struct AccountConfig");
    api::AccountConfig config;
    config.display_name = r.required_string("displayName");
    config.email = r.required_string("email");
    config.from_name = r.required_string("fromName");
    // Both servers go through the throwing helper, not read_server_config, so a fault in either
    // unwinds to the one catch below and no half-filled config is returned.
    config.imap = server_config_members(r.required_value("imap"));
    config.smtp = server_config_members(r.required_value("smtp"));
    config.provider = r.required_string("provider");
    return config;
  } catch (const ReadError& e) {
    return Error(e.text);
  }
}

void write_account(api::json::Writer& w, const api::AccountDto& a) {
  w.begin_object()
      .key("id").integer(a.id)
      .key("displayName").string(a.display_name)
      .key("email").string(a.email)
      .key("fromName").string(a.from_name)
      .key("provider").string(a.provider)
      .key("imapHost").string(a.imap_host)
      .key("imapPort").unsigned_integer(a.imap_port)
      .key("smtpHost").string(a.smtp_host)
      .key("smtpPort").unsigned_integer(a.smtp_port)
      .key("lastSyncAt").optional_string(a.last_sync_at)
      .key("lastError").optional_string(a.last_error)
      .key("syncState").string(api::sync_state_text(a.sync_state))
      .key("unreadCount").integer(a.unread_count)
      .end_object();
}

void write_mail_provider(api::json::Writer& w, const account::MailProviderDto& p) {
  // The chain stops at the opened array because the number of domains varies; a provider without
  // domains gives an empty array, not null.
  w.begin_object().key("id").string(p.id).key("name").string(p.name).key("domains").begin_array();
  for (const auto& domain : p.domains) w.string(domain);
  w.end_array()
      .key("imapHost").string(p.imap_host)
      .key("imapPort").unsigned_integer(p.imap_port)
      .key("smtpHost").string(p.smtp_host)
      .key("smtpPort").unsigned_integer(p.smtp_port)
      .key("passwordHint").string(p.password_hint)
      .key("docsUrl").string(p.docs_url)
      .end_object();
}

void write_connection_test(api::json::Writer& w, const api::ConnectionTestResult& r) {
  w.begin_object()
      .key("imapOk").boolean(r.imap_ok)
      .key("imapError").optional_string(r.imap_error)
      .key("smtpOk").boolean(r.smtp_ok)
      .key("smtpError").optional_string(r.smtp_error)
      .end_object();
}

void write_authorize_result(api::json::Writer& w, const api::OAuthToken& token) {
  w.begin_object()
      .key("accessToken").string(token.access_token)
      .key("expiresAt").integer(token.expires_at)
      .key("hasRefreshToken").boolean(token.refresh_token.has_value())
      .key("scope").optional_string(token.scope)
      .end_object();
}

}  // namespace wrenpost::shell::records
