#pragma once
// A synchronisation run's context from the core's: the same store, blobs and stop flag, logins
// through the account login (password or XOAUTH2, as the stored grant decides), the store's ingest.
#include <memory>
#include <shared_mutex>

#include "api/core_state.h"
#include "oauth/account_login.h"
#include "ingest/ingest.h"
#include "sync/sync_types.h"

namespace wrenpost::api {

// The store's message ingest; each call holds `gate` shared when one is given.
using StoreGate = std::shared_ptr<std::shared_mutex>;
sync::IngestFn store_ingest(const store::Store& store, const blob::BlobStore& blobs, StoreGate gate = nullptr);
sync::IngestBatchFn store_ingest_batch(const store::Store& store, const blob::BlobStore& blobs,
                                       StoreGate gate = nullptr);

// The IMAP login secret of an account, with the kind the account login chose.
sync::LoginSecretFn imap_login_secrets(oauth::AccountLogin& logins);

// `core` and `logins` must outlive every run given the result.
// Messages go to the store's ingest behind the core's gate; the run gets a stop flag of its own
// that wiping all data sets.
sync::SyncContext context_from_core(const CoreState& core, oauth::AccountLogin& logins);

}  // namespace wrenpost::api
