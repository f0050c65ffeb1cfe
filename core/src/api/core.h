#pragma once
// Core: the one handle of the core library, built once at start-up by Core::open and shared by
// every command and background task. Immutable after open; its parts carry their own locks.
#include <filesystem>
#include <memory>

#include "api/database_conversion.h"
#include "api/sync_context.h"
#include "blob/blob_store.h"
#include "oauth/account_login.h"
#include "secret/credentials.h"
#include "secret/secret_store.h"
#include "store/settings.h"
#include "store/store.h"
#include "sync/idle_watcher.h"

namespace wrenpost::api {

struct CoreOptions {
  std::shared_ptr<secret::CredentialBackend> credentials = secret::system_credentials();
  // How a plain database is encrypted (default: the store's export); tests put in their own.
  DatabaseExporter exporter;
  ConversionCheckpoint conversion_checkpoint;
  // OAuth endpoints and HTTPS trust (tests: a fake provider and its CA).
  oauth::AccountLoginOptions oauth;
};

// Settings key recording that the plain blob files have been encrypted.
inline constexpr std::string_view kBlobEncryptionSetting = "blobs.encryption.version";

class Core {
 public:
  // Creates the folder tree, converts a plain database, gets the database key (making one only
  // when none exists anywhere), opens and migrates the store, encrypts plain blobs once.
  static Result<std::shared_ptr<const Core>> open(const std::filesystem::path& data_dir,
                                                  const CoreOptions& options = {});

  const store::Store& store() const { return sync_.store; }
  const blob::BlobStore& blobs() const { return sync_.blobs; }
  const secret::SecretStore& secrets() const { return sync_.secrets; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const SyncContext& sync() const { return sync_; }

  // The stored settings record; nothing stored or an unreadable text gives the defaults.
  Result<store::Settings> get_settings() const;
  Status save_settings(const store::Settings& settings) const;

  // The account's IMAP server and the secret to log in with ("аккаунт {} не найден" without it).
  Result<sync::ImapLogin> imap_login(std::int64_t account_id) const;
  // The text to log in with for kind "imap" or "smtp": the password, or for an OAuth account the
  // XOAUTH2 response (IMAP) or "XOAUTH2 <token>" (SMTP), refreshed first when it is about to expire.
  Result<std::string> login_secret(std::int64_t account_id, std::string_view user, std::string_view kind) const;
  // The same secret with its kind, so a password is never mistaken for a token.
  Result<imapclient::LoginSecret> imap_login_secret(std::int64_t account_id, std::string_view user) const;
  Status store_oauth_token(std::int64_t account_id, const std::string& email, const std::string& provider,
                           const store::OAuthToken& token) const;
  oauth::ClientCredentials google_oauth_client() const;
  std::optional<oauth::OAuthProviderConfig> oauth_provider(std::string_view name) const;
  oauth::AccountLogin& logins() const { return *logins_; }

 private:
  Core(std::filesystem::path data_dir, SyncContext sync, const oauth::AccountLoginOptions& oauth);

  std::filesystem::path data_dir_;
  // The store, blobs and secrets live here once; the synchronisation gets clones of this context.
  SyncContext sync_;
  // Holds the per-account refresh locks, so it lives as long as the core.
  std::unique_ptr<oauth::AccountLogin> logins_;
};

}  // namespace wrenpost::api
