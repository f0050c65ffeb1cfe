#include "api/sync_bridge.h"

namespace wrenpost::api {

using sync::IngestBatchFn;
using sync::IngestFn;
using sync::LoginSecretFn;
using sync::MessageToStore;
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

ingest::IngestInput input_of(MessageToStore&& m) {
  ingest::IngestInput input;
  input.account_id = m.account_id;
  input.mailbox_id = m.mailbox_id;
  input.uid = m.uid;
  input.uidvalidity = m.uidvalidity;
  input.own_email = std::move(m.own_email);
  input.folder_role = std::move(m.folder_role);
  input.raw = std::move(m.raw);
  input.message = std::move(m.message);
  input.is_read = m.is_read;
  input.is_draft = m.is_draft;
  input.stored_blobs = std::move(m.stored_blobs);
  return input;
}

Result<Stored> stored_of(Result<ingest::IngestResult>&& done) {
  if (!done.ok()) return std::move(done).error();
  return done->inserted ? Stored::inserted : Stored::updated;
}

}  // namespace

namespace {

// Held for one store step; no gate, no hold.
std::shared_lock<std::shared_mutex> hold_shared(const StoreGate& gate) {
  return gate ? std::shared_lock(*gate) : std::shared_lock<std::shared_mutex>();
}

}  // namespace

IngestFn store_ingest(const store::Store& store, const blob::BlobStore& blobs, StoreGate gate) {
  return [&store, &blobs, gate](MessageToStore&& m) -> Result<Stored> {
    auto hold = hold_shared(gate);
    return stored_of(ingest::ingest_message(store, blobs, input_of(std::move(m))));
  };
}

IngestBatchFn store_ingest_batch(const store::Store& store, const blob::BlobStore& blobs, StoreGate gate) {
  return [&store, &blobs, gate](std::vector<MessageToStore>&& messages) {
    std::vector<ingest::IngestInput> inputs;
    inputs.reserve(messages.size());
    for (MessageToStore& m : messages) inputs.push_back(input_of(std::move(m)));
    std::vector<Result<Stored>> out;
    out.reserve(inputs.size());
    auto hold = hold_shared(gate);
    for (auto& done : ingest::ingest_batch(store, blobs, inputs)) out.push_back(stored_of(std::move(done)));
    return out;
  };
}

sync::SyncContext context_from_core(const SyncContext& core, oauth::AccountLogin& logins) {
  sync::SyncContext context;
  context.store = &core.store;
  context.stop = core.runs->make(core.stop->load());
  context.login_secret = imap_login_secrets(logins);
  context.ingest = store_ingest(core.store, core.blobs, core.store_gate);
  context.ingest_batch = store_ingest_batch(core.store, core.blobs, core.store_gate);
  context.blobs = &core.blobs;
  return context;
}

}  // namespace wrenpost::api
