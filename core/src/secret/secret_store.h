#pragma once
// Every secret of the program: account passwords, OAuth grants and the database key. The system
// credential store first, with an in-memory cache, and secrets.bin as the fallback.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "secret/credentials.h"
#include "util/error.h"

namespace wrenpost::secret {

// Credential user names.
std::string account_user(std::int64_t account_id, std::string_view kind);
inline constexpr std::string_view kDatabaseKeyUser = "profile:dbkey";

// Lower-case hexadecimal, two characters per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Cheap to copy; copies share the cache.
class SecretStore {
 public:
  explicit SecretStore(std::filesystem::path data_dir,
                       std::shared_ptr<CredentialBackend> backend = system_credentials());

  const std::filesystem::path& data_dir() const;

  // An account secret ("imap", "smtp", "oauth", "oauth_email", "oauth_provider"); none when it is
  // stored nowhere or cannot be read.
  std::optional<std::string> get(std::int64_t account_id, std::string_view kind) const;
  // Into the credential store, or into secrets.bin when the store cannot take it.
  Status set(std::int64_t account_id, std::string_view kind, std::string_view value) const;
  // The database key (64 lower-case hex characters). A new key is made only when the credential
  // store says it has none, secrets.bin has none and no encrypted database exists; anything else
  // that keeps the key from being read is an error, so that a stored key is never replaced.
  Result<std::string> database_key() const;
  // True when the credential store holds a database key (secrets.bin is not asked); never makes
  // one. A credential store that cannot be read counts as holding none.
  bool credential_store_holds_database_key() const;
  // Removes the five secrets of the account from the cache, the credential store and secrets.bin.
  void delete_account_secrets(std::int64_t account_id) const;

 private:
  struct Shared;
  std::optional<std::string> cached(const std::string& user) const;
  void remember(const std::string& user, std::string_view value) const;
  Result<std::string> make_database_key() const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace wrenpost::secret
