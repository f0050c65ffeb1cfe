/*
 * Reads and writes the accounts table, mapping rows to server settings and list entries. Every
 * operation takes the store's lock for its whole duration and uses cached prepared statements; an
 * account's two servers occupy four consecutive columns each, handled by server_of() and
 * bind_server(). Ports are checked on reading, and sync states are stored as text. Deleting is the
 * one operation here that opens a transaction, because it must clear several tables together.
 */
#include "store/accounts.h"

#include "account/security.h"
#include "store/blob_refs.h"
#include "store/unfinished_work.h"
#include "util/clock.h"
#include "util/mail_text.h"

namespace wrenpost::store {

namespace {

constexpr std::int64_t kMaxPort = 65535;

std::optional<std::uint16_t> port_of(const db::Statement& stmt, int column) {
  std::int64_t value = stmt.column_int(column);
  // NULL is tested as well as the range, since a NULL read as an integer could pass for port 0. 0
  // and 65535 are accepted, -1 and 65536 are not, so the cast below cannot wrap.
  if (stmt.is_null(column) || value < 0 || value > kMaxPort) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Columns 0..3: host, port, security, user.
std::optional<ServerConfig> server_of(const db::Statement& stmt, int first) {
  auto port = port_of(stmt, first + 1);
  if (!port) return std::nullopt;
  ServerConfig server;
  server.host = stmt.column_text(first);
  server.port = *port;
  server.security = account::security_from_stored(stmt.column_text(first + 2));
  server.username = stmt.column_text(first + 3);
  return server;
}

// Fills parameters first to first+3 in the column order server_of() reads; the two must change
// together.
void bind_server(db::Statement& stmt, int first, const ServerConfig& server) {
  stmt.bind_text(first, server.host)
      .bind_int(first + 1, server.port)
      .bind_text(first + 2, net::security_text(server.security))
      .bind_text(first + 3, server.username);
}

}  // namespace

std::string_view sync_state_text(SyncState state) {
  switch (state) {
    case SyncState::idle: return "idle";
    case SyncState::syncing: return "syncing";
    case SyncState::offline: return "offline";
    case SyncState::error: return "error";
  }
  return "idle";
}

SyncState sync_state_from_stored(std::string_view text) {
  if (text == "syncing") return SyncState::syncing;
  if (text == "offline") return SyncState::offline;
  if (text == "error") return SyncState::error;
  // Unknown text becomes idle rather than an error, so an unexpected value does not make the
  // account unreadable.
  return SyncState::idle;
}

Result<std::int64_t> insert_account(const Store& store, const AccountConfig& config, std::string_view created_at) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "INSERT INTO accounts(display_name, email, from_name, provider, "
      "imap_host, imap_port, imap_security, imap_user, smtp_host, smtp_port, smtp_security, smtp_user, "
      "created_at, sync_state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 'idle')"));
  stmt.bind_text(1, config.display_name)
      .bind_text(2, util::normalize_email(config.email))
      .bind_text(3, config.from_name)
      .bind_text(4, config.provider);
  // Takes parameters 5 to 8, and the SMTP call 9 to 12, which leaves 13 for the creation time.
  bind_server(stmt, 5, config.imap);
  bind_server(stmt, 9, config.smtp);
  stmt.bind_text(13, created_at);
  WP_TRY(stmt.run());
  // Read under the same lock as the insert; otherwise another insert on this connection could
  // change the value first.
  return db->last_insert_rowid();
}

Result<std::int64_t> create_account(const Store& store, const AccountConfig& config) {
  return insert_account(store, config, util::now_rfc3339_millis());
}

Result<std::optional<std::string>> find_account_email(const Store& store, std::string_view email) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("SELECT email FROM accounts WHERE email = ?1"));
  // Compared as given, without the normalization insert_account() applies before storing.
  stmt.bind_text(1, email);
  if (!WP_TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(stmt.column_text(0));
}

Result<std::optional<AccountServers>> get_account_servers(const Store& store, std::int64_t account_id) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT id, email, from_name, imap_host, imap_port, imap_security, imap_user, "
      "smtp_host, smtp_port, smtp_security, smtp_user FROM accounts WHERE id = ?1"));
  stmt.bind_int(1, account_id);
  if (!WP_TRY(stmt.step())) return std::optional<AccountServers>();
  // The offsets follow the SELECT list: IMAP starts at column 3, SMTP at column 7.
  auto imap = server_of(stmt, 3);
  auto smtp = server_of(stmt, 7);
  // A missing account is an empty optional, while a row with a NULL or out-of-range port is an
  // error, so callers can tell the two apart.
  if (!imap || !smtp) return Error("stored port is outside 0..65535");
  AccountServers servers;
  servers.id = stmt.column_int(0);
  servers.email = stmt.column_text(1);
  servers.from_name = stmt.column_text(2);
  servers.imap = std::move(*imap);
  servers.smtp = std::move(*smtp);
  return std::optional<AccountServers>(std::move(servers));
}

Result<std::vector<AccountDto>> list_accounts(const Store& store) {
  auto db = store.lock();
  // The unread count covers inbox messages that are neither read nor deleted. Accounts with equal
  // sort_order fall back to id, which keeps the list order stable.
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT a.id, a.display_name, a.email, a.from_name, a.provider, a.imap_host, a.imap_port, "
      "a.smtp_host, a.smtp_port, a.last_sync_at, a.last_error, a.sync_state, "
      "(SELECT count(*) FROM messages m WHERE m.account_id = a.id AND m.is_read = 0 "
      "AND m.folder_role = 'inbox' AND m.is_deleted = 0) "
      "FROM accounts a ORDER BY a.sort_order ASC, a.id ASC"));
  std::vector<AccountDto> accounts;
  while (WP_TRY(stmt.step())) {
    auto imap_port = port_of(stmt, 6);
    auto smtp_port = port_of(stmt, 8);
    // A row with an unusable port is left out so that it does not hide the other accounts;
    // get_account_servers() reports the same row as an error.
    if (!imap_port || !smtp_port) continue;
    AccountDto dto;
    dto.id = stmt.column_int(0);
    dto.display_name = stmt.column_text(1);
    dto.email = stmt.column_text(2);
    dto.from_name = stmt.column_text(3);
    dto.provider = stmt.column_text(4);
    dto.imap_host = stmt.column_text(5);
    dto.imap_port = *imap_port;
    dto.smtp_host = stmt.column_text(7);
    dto.smtp_port = *smtp_port;
    dto.last_sync_at = stmt.column_opt_text(9);
    dto.last_error = stmt.column_opt_text(10);
    dto.sync_state = sync_state_from_stored(stmt.column_text(11));
    dto.unread_count = stmt.column_int(12);
    accounts.push_back(std::move(dto));
  }
  return accounts;
}

Result<std::vector<std::pair<std::int64_t, std::string>>> list_account_emails(const Store& store) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("SELECT id, email FROM accounts"));
  std::vector<std::pair<std::int64_t, std::string>> emails;
  while (WP_TRY(stmt.step())) emails.emplace_back(stmt.column_int(0), stmt.column_text(1));
  return emails;
}

// Success also clears the last error, so an old failure does not stay visible. An id that matches
// no row changes nothing and is still reported as success.
Status mark_sync_ok(const Store& store, std::int64_t account_id) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "UPDATE accounts SET last_sync_at = ?2, last_error = NULL, sync_state = 'idle' WHERE id = ?1"));
  stmt.bind_int(1, account_id).bind_text(2, util::now_rfc3339_millis());
  return stmt.run();
}

// The state is written as passed, and text that sync_state_from_stored() does not know reads back
// as idle. Without an error, last_error is set to NULL, wiping the previous one.
Status set_sync_state(const Store& store, std::int64_t account_id, std::string_view state,
                      const std::optional<std::string>& error) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("UPDATE accounts SET sync_state = ?2, last_error = ?3 WHERE id = ?1"));
  stmt.bind_int(1, account_id).bind_text(2, state).bind_opt_text(3, error);
  return stmt.run();
}

// The order matters: blob references and search entries are both found through the account's
// messages, so they are handled before the account row goes. A failure at any step returns before
// the commit.
Result<std::vector<std::string>> delete_account(const Store& store, std::int64_t account_id) {
  auto db = store.lock();
  auto tx = WP_TRY(db->begin());
  std::vector<std::string> released = WP_TRY(release_message_blobs(*db, MessagesOf::account, account_id));
  // The search table has no foreign key: its entries would outlive the messages and keep the
  // deleted account's text in the database.
  db::Statement fts = WP_TRY(db->prepare_cached(
      "DELETE FROM messages_fts WHERE rowid IN (SELECT id FROM messages WHERE account_id = ?1)"));
  fts.bind_int(1, account_id);
  WP_TRY(fts.run());
  db::Statement stmt = WP_TRY(db->prepare_cached("DELETE FROM accounts WHERE id = ?1"));
  stmt.bind_int(1, account_id);
  WP_TRY(stmt.run());
  // changes() reports on the latest statement, so it has to be read right after the account's
  // DELETE. An unknown id deletes no row and leaves no note. The note is part of the same
  // transaction, so it is committed together with the deletion.
  if (db->changes() > 0) WP_TRY(note_secrets_to_remove(*db, account_id));
  WP_TRY(tx.commit());
  // Handed out only after the commit, so the caller does not act on released blobs while the
  // deletion could still fail.
  return released;
}

}  // namespace wrenpost::store
