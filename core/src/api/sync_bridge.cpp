/*
 * Adapts the core's store, blobs and account logins to the callbacks a synchronisation run calls.
 * The context carries closures: one resolves a login secret on each call, the others pass messages
 * to the ingest and reduce its outcome to inserted or updated. Both ingest closures share the
 * core's gate, so whoever locks it exclusively waits for the store step in progress.
 */
#include "api/sync_bridge.h"

namespace wrenpost::api {

using sync::IngestBatchFn;
using sync::IngestFn;
using sync::LoginSecretFn;
using sync::Stored;

LoginSecretFn imap_login_secrets(oauth::AccountLogin& logins) {
  return [&logins](std::int64_t account_id, const std::string& email) -> Result<imapclient::LoginSecret> {
    auto resolved = logins.resolve_secret(account_id, email, "imap");
    if (!resolved.ok()) return std::move(resolved).error();
    if (resolved->oauth) return imapclient::LoginSecret::xoauth2(std::move(resolved->value));
    return imapclient::LoginSecret::password(std::move(resolved->value));
  };
}

namespace {

Result<Stored> stored_of(Result<ingest::IngestResult>&& done) {
  if (!done.ok()) return std::move(done).error();
  return done->inserted ? Stored::inserted : Stored::updated;
}

// Held for one store step; no gate, no hold.
std::shared_lock<std::shared_mutex> hold_shared(const StoreGate& gate) {
  // A null gate gives a lock that owns no mutex, so callers need no branch of their own.
  return gate ? std::shared_lock(*gate) : std::shared_lock<std::shared_mutex>();
}

}  // namespace

IngestFn store_ingest(const store::Store& store, const blob::BlobStore& blobs, StoreGate gate) {
  // The gate is captured by value and keeps its mutex alive; the store and blobs are references
  // that must outlive the closure.
  return [&store, &blobs, gate](ingest::IngestInput&& m) -> Result<Stored> {
    auto hold = hold_shared(gate);
    return stored_of(ingest::ingest_message(store, blobs, m));
  };
}

IngestBatchFn store_ingest_batch(const store::Store& store, const blob::BlobStore& blobs, StoreGate gate) {
  return [&store, &blobs, gate](std::vector<ingest::IngestInput>&& inputs) {
    std::vector<Result<Stored>> out;
    out.reserve(inputs.size());
    // Taken once for the whole batch, so an exclusive holder cannot get in between its messages.
    auto hold = hold_shared(gate);
    for (auto& done : ingest::ingest_batch(store, blobs, inputs)) out.push_back(stored_of(std::move(done)));
    return out;
  };
}

sync::SyncContext context_from_core(const CoreState& core, oauth::AccountLogin& logins) {
  sync::SyncContext context;
  context.store = &core.store;
  // The core's flag is read once, here.
  context.stop = core.runs->make(core.stop->load());
  context.login_secret = imap_login_secrets(logins);
  context.ingest = store_ingest(core.store, core.blobs, core.store_gate);
  context.ingest_batch = store_ingest_batch(core.store, core.blobs, core.store_gate);
  context.blobs = &core.blobs;
  return context;
}

}  // namespace wrenpost::api
