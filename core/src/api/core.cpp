#include "api/core.h"

#include "api/blob_conversion.h"
#include "secret/data_dir.h"
#include "secret/wipe.h"
#include "store/export.h"
#include "util/log.h"

namespace wrenpost::api {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "wrenpost_core::api";

// Runs at most once per database: the setting is written even when there was nothing to convert.
Status encrypt_plain_blobs_once(const store::Store& store, const blob::BlobStore& blobs) {
  if (WP_TRY(store.get_setting(kBlobEncryptionSetting))) return {};
  std::error_code ec;
  if (fs::is_directory(blobs.root(), ec)) {
    std::uint64_t converted = 0;
    encrypt_existing_blobs(blobs.root(), blobs, converted);
    if (converted > 0) log::info(kTarget, "блобы переведены на шифрование", {{"count", converted}});
  }
  return store.put_setting(kBlobEncryptionSetting, "1");
}

}  // namespace

Result<std::shared_ptr<const Core>> Core::open(const fs::path& data_dir, const CoreOptions& options) {
  WP_TRY(secret::ensure_data_dirs(data_dir));
  secret::SecretStore secrets(data_dir, options.credentials);
  WP_TRY(convert_plain_database(data_dir, secrets, options.exporter ? options.exporter : store::export_encrypted,
                                options.conversion_checkpoint));

  std::string key = WP_TRY(secrets.database_key());
  secret::WipeOnExit wipe_key(key);
  store::Store store = WP_TRY(store::Store::open(data_dir, key));
  blob::BlobStore blobs = WP_TRY(blob::BlobStore::create(data_dir, key));
  WP_TRY(encrypt_plain_blobs_once(store, blobs));

  SyncContext sync(store, blobs, secrets);
  return std::shared_ptr<const Core>(new Core(data_dir, std::move(sync)));
}

}  // namespace wrenpost::api
