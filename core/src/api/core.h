#pragma once
// Core: the one handle of the core library, built once at start-up by Core::open and shared by
// every command and background task. Immutable after open; its parts carry their own locks.
#include <filesystem>
#include <memory>

#include "api/database_conversion.h"
#include "api/sync_context.h"
#include "blob/blob_store.h"
#include "secret/credentials.h"
#include "secret/secret_store.h"
#include "store/store.h"

namespace wrenpost::api {

struct CoreOptions {
  std::shared_ptr<secret::CredentialBackend> credentials = secret::system_credentials();
  // How a plain database is encrypted (default: the store's export); tests put in their own.
  DatabaseExporter exporter;
  ConversionCheckpoint conversion_checkpoint;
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

 private:
  Core(std::filesystem::path data_dir, SyncContext sync) : data_dir_(std::move(data_dir)), sync_(std::move(sync)) {}

  std::filesystem::path data_dir_;
  // The store, blobs and secrets live here once; the synchronisation gets clones of this context.
  SyncContext sync_;
};

}  // namespace wrenpost::api
