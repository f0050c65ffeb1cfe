#include "secret/secret_store.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <map>
#include <mutex>

#include "secret/database_file.h"
#include "secret/secrets_file.h"
#include "secret/wipe.h"
#include "util/encoding.h"
#include "util/log.h"

namespace wrenpost::secret {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "wrenpost_core::secret";
constexpr std::string_view kAccountKinds[] = {"imap", "smtp", "oauth", "oauth_email", "oauth_provider"};
}  // namespace

struct SecretStore::Shared {
  fs::path data_dir;
  std::shared_ptr<CredentialBackend> backend;
  std::mutex cache_mutex;
  std::map<std::string, std::string, std::less<>> cache;
  // Held for the whole key lookup, so that two first callers cannot make two different keys.
  std::mutex key_mutex;

  ~Shared() {
    for (auto& [name, value] : cache) wipe(value);
  }
};

std::string account_user(std::int64_t account_id, std::string_view kind) {
  return "account:" + std::to_string(account_id) + ":" + std::string(kind);
}

std::string to_hex(std::span<const std::uint8_t> bytes) { return util::hex_lower(bytes); }

SecretStore::SecretStore(fs::path data_dir, std::shared_ptr<CredentialBackend> backend)
    : shared_(std::make_shared<Shared>()) {
  shared_->data_dir = std::move(data_dir);
  shared_->backend = std::move(backend);
}

const fs::path& SecretStore::data_dir() const { return shared_->data_dir; }

std::optional<std::string> SecretStore::cached(const std::string& user) const {
  std::lock_guard lock(shared_->cache_mutex);
  auto it = shared_->cache.find(user);
  if (it == shared_->cache.end()) return std::nullopt;
  return it->second;
}

void SecretStore::remember(const std::string& user, std::string_view value) const {
  std::lock_guard lock(shared_->cache_mutex);
  auto [it, inserted] = shared_->cache.try_emplace(user);
  if (!inserted) wipe(it->second);
  it->second.assign(value);
}

std::optional<std::string> SecretStore::get(std::int64_t account_id, std::string_view kind) const {
  std::string user = account_user(account_id, kind);
  if (auto hit = cached(user)) return hit;
  auto stored = shared_->backend->get(user);
  if (stored.ok() && *stored) {
    remember(user, **stored);
    return std::move(*stored);
  }
  // Absent from the credential store, or the store failed: the file fallback answers, uncached,
  // so that a later working credential store wins.
  auto from_file = file_get(shared_->data_dir, user);
  if (!from_file.ok()) return std::nullopt;
  return std::move(*from_file);
}

Status SecretStore::set(std::int64_t account_id, std::string_view kind, std::string_view value) const {
  std::string user = account_user(account_id, kind);
  // Cached only once it is stored somewhere: a value kept only in memory would vanish at restart.
  Status stored = shared_->backend->set(user, value);
  if (!stored.ok()) {
    log::warn(kTarget, "системное хранилище недоступно, использую файл 0600",
              {{"error", stored.error().full_text()}});
    WP_TRY(file_set(shared_->data_dir, user, value));
  }
  remember(user, value);
  return {};
}

Result<std::string> SecretStore::database_key() const {
  const std::string user(kDatabaseKeyUser);
  std::lock_guard key_lock(shared_->key_mutex);
  if (auto hit = cached(user)) return std::move(*hit);

  auto stored = shared_->backend->get(user);
  if (stored.ok() && *stored && !(*stored)->empty()) {
    remember(user, **stored);
    return std::move(**stored);
  }
  if (stored.ok() && *stored) wipe(**stored);

  // A file that cannot be read may hold the key: never decide that there is none.
  auto from_file = WP_TRY_CTX(file_get(shared_->data_dir, user), "ключ базы данных не прочитан");
  if (from_file && !from_file->empty()) return std::move(*from_file);
  if (from_file) wipe(*from_file);

  auto db = WP_TRY_CTX(classify_database_file(database_path(shared_->data_dir)), "ключ базы данных не прочитан");
  // The credential store may hold the key of this encrypted database behind a locked keyring or a
  // missing session bus; a new key would make every stored message unreadable once the old one is
  // back. With no encrypted database nothing can be orphaned: a first start on a desktop without a
  // working credential store makes its key, which then goes to the 0600 file.
  if (!stored.ok() && db == DatabaseFile::encrypted)
    return std::move(stored).error().context("ключ базы данных не прочитан из системного хранилища");
  if (db == DatabaseFile::encrypted)
    return Error("ключ базы данных не найден, а зашифрованная база уже есть: новый ключ не создан");
  return make_database_key();
}

bool SecretStore::credential_store_holds_database_key() const {
  const std::string user(kDatabaseKeyUser);
  auto stored = shared_->backend->get(user);
  const bool held = stored.ok() && *stored && !(*stored)->empty();
  if (stored.ok() && *stored) wipe(**stored);
  return held;
}

Result<std::string> SecretStore::make_database_key() const {
  const std::string user(kDatabaseKeyUser);
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return Error("не удалось получить случайные байты для ключа базы данных");
  std::string key = to_hex(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());

  Status stored = shared_->backend->set(user, key);
  if (!stored.ok()) {
    log::warn(kTarget, "системное хранилище недоступно, ключ БД в файле 0600", {{"error", stored.error().full_text()}});
    Status written = file_set(shared_->data_dir, user, key);
    if (!written.ok()) {
      wipe(key);
      return std::move(written).error();
    }
    return key;
  }
  remember(user, key);
  return key;
}

void SecretStore::delete_account_secrets(std::int64_t account_id) const {
  for (std::string_view kind : kAccountKinds) {
    std::string user = account_user(account_id, kind);
    {
      std::lock_guard lock(shared_->cache_mutex);
      if (auto it = shared_->cache.find(user); it != shared_->cache.end()) {
        wipe(it->second);
        shared_->cache.erase(it);
      }
    }
    (void)shared_->backend->remove(user);
  }
  // The trailing colon keeps account 1 from matching account 12. A file that cannot be read is
  // left untouched rather than replaced by what an empty start would give.
  const std::string prefix = "account:" + std::to_string(account_id) + ":";
  (void)update_secrets_file(shared_->data_dir, [&](SecretsMap& map) {
    for (auto it = map.begin(); it != map.end();) {
      if (it->first.starts_with(prefix)) {
        wipe(it->second);
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  });
}

}  // namespace wrenpost::secret
