#pragma once
// Account rows: creating one from the add-account form, the duplicate check by address, the
// server settings every connection starts from, the account list with unread counts, the
// synchronisation state, and deletion.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/server_config.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

using net::Security;
using net::ServerConfig;

// A new account as the add-account form sends it.
struct AccountConfig {
  std::string display_name;
  std::string email;
  std::string from_name;
  std::string provider;
  ServerConfig imap;
  ServerConfig smtp;
};

// What a connection to an account's servers starts from.
struct AccountServers {
  std::int64_t id = 0;
  std::string email;
  std::string from_name;
  ServerConfig imap;
  ServerConfig smtp;
};

enum class SyncState { idle, syncing, offline, error };

std::string_view sync_state_text(SyncState state);
// Whole text, case-sensitive; anything else (an empty text too) is idle.
SyncState sync_state_from_stored(std::string_view text);

// One entry of the account list the interface shows.
struct AccountDto {
  std::int64_t id = 0;
  std::string display_name;
  std::string email;
  std::string from_name;
  std::string provider;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_error;
  SyncState sync_state = SyncState::idle;
  std::int64_t unread_count = 0;
};

// Inserts the account with its address normalised and state "idle"; returns the new id. An
// address already stored is refused by the unique index (the database's error comes back).
Result<std::int64_t> insert_account(const Store& store, const AccountConfig& config, std::string_view created_at);
// insert_account stamped with the current time.
Result<std::int64_t> create_account(const Store& store, const AccountConfig& config);

// The stored address equal to `email` (compared exactly: the caller normalises), or none.
Result<std::optional<std::string>> find_account_email(const Store& store, std::string_view email);
Result<std::optional<AccountServers>> get_account_servers(const Store& store, std::int64_t account_id);

// Every account in creation order, each with its count of unread live inbox messages. Rows that
// do not read (a port outside 0..65535) are skipped; a failing step ends the list quietly.
Result<std::vector<AccountDto>> list_accounts(const Store& store);
// (id, address) of every account, in no defined order.
Result<std::vector<std::pair<std::int64_t, std::string>>> list_account_emails(const Store& store);

// Back to idle with a fresh last_sync_at and no error.
Status mark_sync_ok(const Store& store, std::int64_t account_id);
Status set_sync_state(const Store& store, std::int64_t account_id, std::string_view state,
                      const std::optional<std::string>& error);

// Removes the account; mailboxes, chats, messages (with attachments), drafts and outbox rows go by
// cascade, and the search entries of its messages with them. Contacts stay; the account is noted
// among those whose secrets are to be removed (unfinished_work.h), in the same commit. Returns
// the blobs its messages held the last references on (their rows are gone with the account; their
// files are the caller's to remove). An unknown id is no error.
Result<std::vector<std::string>> delete_account(const Store& store, std::int64_t account_id);

}  // namespace wrenpost::store
