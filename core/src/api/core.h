#pragma once
// Core: the one handle of the core library and the facade the shell calls, built once at start-up
// by Core::open and shared by every command and background task. Immutable after open; its parts
// carry their own locks. Its operations take and answer the records of api/records.h.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "api/database_conversion.h"
#include "api/messages.h"
#include "api/records.h"
#include "api/core_state.h"
#include "blob/blob_store.h"
#include "net/tls.h"
#include "oauth/account_login.h"
#include "secret/credentials.h"
#include "secret/data_dir.h"
#include "secret/secret_store.h"
#include "settings/settings.h"
#include "store/store.h"
#include "sync/imap_login.h"

namespace wrenpost::sync {
// Declared only: its definition needs asio's executors (sync/sync_types.h has it).
struct SyncContext;
}  // namespace wrenpost::sync

namespace wrenpost::api {

struct CoreOptions {
  std::shared_ptr<secret::CredentialBackend> credentials = secret::system_credentials();
  // How a plain database is encrypted (default: the store's export); tests put in their own.
  DatabaseExporter exporter;
  ConversionCheckpoint conversion_checkpoint;
  // OAuth endpoints and HTTPS trust (tests: a fake provider and its CA).
  oauth::AccountLoginOptions oauth;
  // Mail server trust for synchronisation, IDLE and sending (tests: their own CA).
  net::TrustOptions trust;
};

// The data folder the program uses (WRENPOST_DATA_DIR, else `data` in the portable base, else the
// user's application-data folder), and the creation of its folder tree.
using secret::data_dir;
using secret::ensure_data_dirs;

// Settings key recording that the plain blob files have been encrypted.
inline constexpr std::string_view kBlobEncryptionSetting = "blobs.encryption.version";

class Core {
 public:
  // Creates the folder tree, converts a plain database, gets the database key (making one only
  // when none exists anywhere), opens and migrates the store, encrypts plain blobs once, then
  // finishes what a crash cut short: a wipe, the removal of deleted accounts' secrets, letters in
  // flight (api/finish_at_open.h). The files no row names are left to sweep_unreferenced_files.
  static Result<std::shared_ptr<const Core>> open(const std::filesystem::path& data_dir,
                                                  const CoreOptions& options = {});

  // Removes the blob files no row names and the temporary files of blob writes cut short, all
  // last written before the open (api/blob_sweep.h); safe beside synchronisations, sends and
  // deletions. Its walk of the folder takes long with many letters, so it runs once after the
  // start rather than in the open; a second call does nothing, and beside a database made by
  // this open nothing is swept (the files are what a lost database named). A sweep cut short is
  // simply done again after the next open.
  Status sweep_unreferenced_files() const;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const net::TrustOptions& trust() const { return trust_; }

  // ---- Settings ----
  // The stored settings record; nothing stored or an unreadable text gives the defaults.
  Result<Settings> get_settings() const;
  Status save_settings(const Settings& settings) const;

  // ---- Accounts and their secrets ----
  // Sort order, then id; each with its count of unread live inbox messages.
  Result<std::vector<AccountDto>> list_accounts() const;
  // None when no account has the id.
  Result<std::optional<AccountServers>> get_account_servers(std::int64_t account_id) const;
  // The stored address equal to `email` exactly (the caller normalises), or none.
  Result<std::optional<std::string>> find_account_email(std::string_view email) const;
  // Stored with its address normalised and state "idle"; an address already stored is refused.
  Result<std::int64_t> create_account(const AccountConfig& config) const;
  // The account's rows go (its mail, chats and drafts with it), then its secrets; a crash in
  // between is finished by the next open.
  Status delete_account(std::int64_t account_id) const;
  // One account secret ("imap", "smtp", "oauth", "oauth_email", "oauth_provider").
  Status set_secret(std::int64_t account_id, std::string_view kind, std::string_view value) const;
  // Removes the five secrets of the account wherever they are kept; never fails.
  void delete_account_secrets(std::int64_t account_id) const;
  // The account's IMAP server and the secret to log in with ("аккаунт {} не найден" without it).
  Result<sync::ImapLogin> imap_login(std::int64_t account_id) const;
  // The text to log in with for kind "imap" or "smtp": the password, or for an OAuth account the
  // XOAUTH2 response (IMAP) or "XOAUTH2 <token>" (SMTP), refreshed first when it is about to expire.
  Result<std::string> login_secret(std::int64_t account_id, std::string_view user, std::string_view kind) const;
  // The same secret with its kind, so a password is never mistaken for a token.
  Result<imapclient::LoginSecret> imap_login_secret(std::int64_t account_id, std::string_view user) const;
  Result<SmtpSecret> smtp_login_secret(std::int64_t account_id, std::string_view user) const;
  Status store_oauth_token(std::int64_t account_id, const std::string& email, const std::string& provider,
                           const OAuthToken& token) const;
  ClientCredentials google_oauth_client() const;
  std::optional<OAuthProviderConfig> oauth_provider(std::string_view name) const;
  // A whole browser sign-in (blocking, up to the sign-in limit): run it through
  // run_oauth_authorize (api/network.h), which puts it on the blocking pool.
  Result<OAuthToken> oauth_authorize(std::string_view provider) const;
  // The mailbox a fresh grant belongs to, as the provider reports it (one blocking request).
  Result<std::string> fetch_mailbox_address(std::string_view provider, const OAuthToken& token) const;

  // ---- Chats ----
  // No account id: every account's. A negative limit means no limit.
  Result<std::vector<ChatDto>> list_chats(std::optional<std::int64_t> account_id, bool include_archived,
                                          std::int64_t limit, std::int64_t offset) const;
  Result<std::optional<ChatDto>> get_chat(std::int64_t chat_id) const;
  // An unknown id is no error.
  Status delete_chat(std::int64_t chat_id) const;
  Status mark_chat_read(std::int64_t chat_id, bool read) const;
  // Flag 0 pinned, 1 muted, 2 archived; any other number is refused.
  Status set_chat_flag(std::int64_t chat_id, std::int64_t flag, bool value) const;
  // Regroups every message; the number of chats afterwards. Waits for store steps of running
  // synchronisations and holds them off until done (the start-up regrouping alike).
  Result<std::int64_t> rebuild_chats() const;
  // Regroups once when the stored chats follow older rules; true when it did.
  Result<bool> ensure_grouping_version() const;

  // ---- Messages ----
  // Pages with their attachments, oldest first (see api/messages.h).
  Result<std::vector<MessageDto>> list_messages(std::int64_t chat_id, std::int64_t limit,
                                                const std::optional<std::string>& before) const;
  Result<std::vector<MessageDto>> list_messages_around(std::int64_t chat_id, std::int64_t message_id,
                                                       std::int64_t limit) const;
  Result<std::vector<MessageDto>> list_peer_messages(std::int64_t chat_id, std::int64_t limit,
                                                     const std::optional<std::string>& before,
                                                     bool include_archived) const;
  // Marks it deleted; its chat goes when this was its last visible message.
  Status delete_message(std::int64_t message_id) const;
  Result<std::optional<RawMessage>> raw_message(std::int64_t message_id) const;
  Result<std::optional<AttachmentContent>> attachment_content(std::int64_t attachment_id) const;
  Result<IngestResult> ingest_message(const IngestInput& input) const;
  // A sent message's bytes filed as the account's own mail in the "sent" role (read, no folder).
  Result<IngestResult> store_sent_copy(std::int64_t account_id, std::string_view own_email,
                                       std::string raw) const;

  // ---- Letters being sent (api/letters_in_flight.h) ----
  // Before the letter goes out: its stored copy's bytes kept and noted; the record's id.
  Result<std::int64_t> begin_letter(std::int64_t account_id, std::string_view raw) const;
  // The server has taken it: its copy is stored from now on, by the next open if need be.
  Status letter_accepted(std::int64_t letter_id) const;
  // The copy filed into its chat and the record dropped.
  Result<IngestResult> file_sent_letter(std::int64_t letter_id, std::int64_t account_id, std::string_view own_email,
                                        std::string raw) const;
  // The send failed: the letter is forgotten.
  void drop_letter(std::int64_t letter_id) const;

  // ---- Drafts ----
  Result<std::int64_t> save_draft(std::optional<std::int64_t> draft_id, const DraftInput& draft) const;
  Result<std::vector<DraftDto>> list_drafts(std::optional<std::int64_t> account_id) const;
  Status delete_draft(std::int64_t draft_id) const;

  // ---- Search, contacts, storage ----
  Result<std::vector<SearchHitDto>> search(std::string_view text, std::optional<std::int64_t> account_id,
                                           std::int64_t limit, std::int64_t offset) const;
  Result<std::vector<Address>> suggest_contacts(std::string_view prefix, std::int64_t limit) const;
  // Never fails: a figure that cannot be read is 0.
  StorageStats storage_stats() const;
  // A figure that changes whenever anything is written to the store (Store::rows_written): an
  // answer read while it stayed the same is still the store's.
  std::int64_t store_writes() const;
  // Every account with its mail and secrets, the blobs, attachments and tmp folders, and the plain
  // database kept from the switch to encryption; settings stay. Sets the stop flag of every
  // running synchronisation and holds their store steps off while it runs.
  Status wipe_all() const;

  // ---- Synchronisation ----
  // The context every run of this core is given (api/network.h has the run itself): the core's
  // store, blobs and stop flag, its logins and the store's ingest.
  sync::SyncContext sync_context() const;

  // The parts themselves: for the core's own tests, benches and the modules above the store.
  // The shell uses the operations above.
  const store::Store& store() const { return state_.store; }
  const blob::BlobStore& blobs() const { return state_.blobs; }
  const secret::SecretStore& secrets() const { return state_.secrets; }
  const CoreState& state() const { return state_; }
  oauth::AccountLogin& logins() const { return *logins_; }

 private:
  Core(std::filesystem::path data_dir, CoreState state, const CoreOptions& options,
       std::optional<std::filesystem::file_time_type> sweep_before);

  std::filesystem::path data_dir_;
  // When the open began, or none when it made the database.
  std::optional<std::filesystem::file_time_type> sweep_before_;
  mutable std::atomic<bool> swept_ = false;
  net::TrustOptions trust_;
  // The store, blobs and secrets live here once; the synchronisation gets clones of this context.
  CoreState state_;
  // Holds the per-account refresh locks, so it lives as long as the core.
  std::unique_ptr<oauth::AccountLogin> logins_;
};

}  // namespace wrenpost::api
