/*
 * Builds the sync's context from the core's, wrapping the account logins in a lookup that yields
 * an IMAP secret or the resolving error.
 */
#include "sync/core_bridge.h"

namespace wrenpost::sync {

LoginSecretFn imap_login_secrets(oauth::AccountLogin& logins) {
  // Holds `logins` by reference, so it must outlive every copy of this function.
  return [&logins](std::int64_t account_id, const std::string& email) -> Result<imapclient::LoginSecret> {
    auto resolved = logins.resolve_secret(account_id, email, "imap");
    if (!resolved.ok()) return std::move(resolved).error();
    if (resolved->oauth) return imapclient::LoginSecret::xoauth2(std::move(resolved->value));
    return imapclient::LoginSecret::password(std::move(resolved->value));
  };
}

SyncContext context_from_core(const api::SyncContext& core, oauth::AccountLogin& logins, IngestFn ingest) {
  SyncContext context;
  // Only the address is taken: the store must outlive the context.
  context.store = &core.store;
  context.stop = core.stop;
  context.login_secret = imap_login_secrets(logins);
  context.ingest = std::move(ingest);
  return context;
}

}  // namespace wrenpost::sync
