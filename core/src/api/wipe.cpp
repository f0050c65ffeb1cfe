#include "api/wipe.h"

#include <filesystem>
#include <system_error>

#include "api/database_conversion.h"
#include "store/unfinished_work.h"
#include "store/wipe.h"
#include "util/log.h"

namespace wrenpost::api {

namespace {

namespace fs = std::filesystem;

constexpr const char* kEmptiedFolders[] = {"blobs", "attachments", "tmp"};

void reset_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
}

}  // namespace

void remove_secrets_of_deleted_accounts(const store::Store& store, const secret::SecretStore& secrets) {
  auto ids = store::deleted_accounts_with_secrets(store);
  if (!ids.ok()) {
    log::warn("wrenpost_core::api", "не прочитан список удалённых аккаунтов", {{"error", ids.error().full_text()}});
    return;
  }
  // Account ids are never reused, so these secrets could only ever be read again by mistake.
  for (std::int64_t id : *ids) {
    secrets.delete_account_secrets(id);
    (void)store::forget_secrets_to_remove(store, id);
  }
}

Status wipe_all(const store::Store& store, const secret::SecretStore& secrets) {
  Status wiped = store::wipe_noting_secrets(store);
  remove_secrets_of_deleted_accounts(store, secrets);
  if (!wiped.ok()) return wiped;
  for (const char* name : kEmptiedFolders) reset_folder(store.data_dir() / name);
  // The plain database kept from the switch to encryption holds old mail too.
  const ConversionFiles files(store.data_dir());
  std::error_code ec;
  fs::remove(files.backup, ec);
  fs::remove(files.backup_temp, ec);
  return store::end_wipe(store);
}

}  // namespace wrenpost::api
