#pragma once
// The inner loop of a synchronisation run: header records of the given UIDs in batches of 200,
// then whole messages in batches of at most 20 and a byte budget through the body pipeline, each
// parsed and handed to the ingest.
#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>

#include "imapclient/session.h"
#include "store/accounts.h"
#include "sync/fetch_batches.h"
#include "sync/sync_types.h"
#include "util/error.h"

namespace wrenpost::sync {

// Fails only when a header batch fails: then nothing of the folder has been stored.
asio::awaitable<Result<PassOutcome>> fetch_and_store(const SyncContext& context, imapclient::ImapSession& session,
                                                     const store::AccountServers& account, const FolderTarget& folder,
                                                     const std::vector<std::uint32_t>& uids, const SyncOptions& options,
                                                     SyncStats& stats, const ProgressSender* progress);

}  // namespace wrenpost::sync
