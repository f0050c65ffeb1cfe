#include "api/wipe.h"

#include <filesystem>
#include <system_error>

#include "store/wipe.h"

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

Status wipe_all(const store::Store& store, const secret::SecretStore& secrets) {
  store::WipeOutcome outcome = WP_TRY(store::wipe_listing_accounts(store));
  // Account ids are never reused, so these secrets could only ever be read again by mistake.
  for (std::int64_t id : outcome.removed_accounts) secrets.delete_account_secrets(id);
  if (!outcome.status.ok()) return outcome.status;
  for (const char* name : kEmptiedFolders) reset_folder(store.data_dir() / name);
  return ok_status();
}

}  // namespace wrenpost::api
