#pragma once
// The header half of a folder pass: header records of the given UIDs in batches of 200, a batch
// the server fails narrowed to the UIDs that fail alone (see narrowing_fetch.h); a batch that runs
// out of time ends the pass.
#include <cstdint>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "imapclient/session.h"
#include "sync/body_pipeline.h"
#include "sync/narrowing_fetch.h"
#include "sync/sync_types.h"
#include "util/error.h"

namespace wrenpost::sync {

struct HeaderFetch {
  std::vector<HeaderRecord> records;       // in the order received, each UID once
  std::vector<std::uint32_t> not_fetched;  // asked, failed alone or left out by the server
  std::vector<std::uint32_t> untried;      // never narrowed: the reopen budget ran out
};

// Fails when a batch runs out of time, or when a closed connection cannot be opened again (or its
// folder selected again); `connection` may then be closed. On success it is open unless
// narrowing gave up.
asio::awaitable<Result<HeaderFetch>> fetch_headers(const SyncContext& context,
                                                   std::unique_ptr<imapclient::ImapSession>& connection,
                                                   const ReopenFolder& reopen, const FolderTarget& folder,
                                                   const std::vector<std::uint32_t>& uids);

}  // namespace wrenpost::sync
