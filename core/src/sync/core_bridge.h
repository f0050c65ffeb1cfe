#pragma once
// The run's context from the core handle's: the same store and stop flag, logins through the
// account login (password or XOAUTH2, as the stored grant decides), and the ingest the caller gives.
#include "api/sync_context.h"
#include "oauth/account_login.h"
#include "sync/sync_types.h"

namespace wrenpost::sync {

// The IMAP login secret of an account, with the kind the account login chose.
LoginSecretFn imap_login_secrets(oauth::AccountLogin& logins);

// `core` and `logins` must outlive every run given the result.
SyncContext context_from_core(const api::SyncContext& core, oauth::AccountLogin& logins, IngestFn ingest);

}  // namespace wrenpost::sync
