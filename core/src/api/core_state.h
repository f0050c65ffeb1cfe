#pragma once
// The state the core shares with the synchronisation runs it starts: the store, the blobs, the
// secrets, the stop flags the runs check between folders and batches, and the gate that keeps
// their store steps apart from the jobs that rewrite the whole store.
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "blob/blob_store.h"
#include "secret/secret_store.h"
#include "store/store.h"

namespace wrenpost::api {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The stop flags of the synchronisation runs under way, so wiping all data can end every one.
class RunStopFlags {
 public:
  // A fresh flag for one run, set already when `stopped` is; forgotten once the run drops it.
  StopFlag make(bool stopped);
  void set_all();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<std::atomic<bool>>> flags_;
};

struct CoreState {
  CoreState(store::Store store, blob::BlobStore blobs, secret::SecretStore secrets)
      : store(std::move(store)), blobs(std::move(blobs)), secrets(std::move(secrets)),
        stop(std::make_shared<std::atomic<bool>>(false)), runs(std::make_shared<RunStopFlags>()),
        store_gate(std::make_shared<std::shared_mutex>()) {}

  store::Store store;
  blob::BlobStore blobs;
  secret::SecretStore secrets;
  // Created cleared; every run's own flag starts from it.
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<RunStopFlags> runs;
  // Ingest holds it shared for each store step; regrouping every chat and wiping all data hold it
  // alone, so no message is stored into a chat being rebuilt or beside rows being wiped.
  std::shared_ptr<std::shared_mutex> store_gate;
};

}  // namespace wrenpost::api
