#pragma once
// What an account synchronisation needs of the core: the store, the blobs, the secrets and a
// stop flag it checks between folders and batches.
#include <atomic>
#include <memory>

#include "blob/blob_store.h"
#include "secret/secret_store.h"
#include "store/store.h"

namespace wrenpost::api {

struct SyncContext {
  SyncContext(store::Store store, blob::BlobStore blobs, secret::SecretStore secrets)
      : store(std::move(store)), blobs(std::move(blobs)), secrets(std::move(secrets)),
        stop(std::make_shared<std::atomic<bool>>(false)) {}

  store::Store store;
  blob::BlobStore blobs;
  secret::SecretStore secrets;
  // Created cleared.
  std::shared_ptr<std::atomic<bool>> stop;
};

}  // namespace wrenpost::api
