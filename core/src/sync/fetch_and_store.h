#pragma once
// The inner loop of a synchronisation run: header records of the given UIDs (see header_fetch.h),
// then whole messages in batches of at most 20 and a byte budget through the body pipeline, each
// parsed and handed to the ingest.
#include <cstdint>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "imapclient/session.h"
#include "store/accounts.h"
#include "sync/fetch_batches.h"
#include "sync/header_fetch.h"
#include "sync/sync_types.h"
#include "util/error.h"

namespace wrenpost::sync {

// Fails only when the header fetch fails (a batch ran out of time, or no connection could be had
// again): then nothing of the folder has been stored. `connection` may be replaced by one from
// `reopen`.
asio::awaitable<Result<PassOutcome>> fetch_and_store(const SyncContext& context,
                                                     std::unique_ptr<imapclient::ImapSession>& connection,
                                                     const ReopenFolder& reopen, const store::AccountServers& account,
                                                     const FolderTarget& folder, const std::vector<std::uint32_t>& uids,
                                                     const SyncOptions& options, SyncStats& stats,
                                                     const ProgressSender* progress);

}  // namespace wrenpost::sync
