#pragma once
// The header half of a folder pass: header records of the given UIDs in batches of 200. A batch
// the server fails is asked again in halves (on a new connection when the failure closed the old
// one) until only the UIDs that fail alone are left, so one unreadable message never holds back
// the rest of its batch.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "imapclient/session.h"
#include "sync/body_pipeline.h"
#include "sync/sync_types.h"
#include "util/error.h"

namespace wrenpost::sync {

// A new connection with the pass's folder selected again (and its UIDVALIDITY unchanged).
using ReopenFolder = std::function<asio::awaitable<Result<std::unique_ptr<imapclient::ImapSession>>>()>;

// How many new connections narrowing may open in one pass: enough to single out a couple of bad
// UIDs in a full batch; past it the UIDs not yet narrowed wait for the next run.
inline constexpr int kMaxHeaderReopens = 24;

struct HeaderFetch {
  std::vector<HeaderRecord> records;       // in the order received, each UID once
  std::vector<std::uint32_t> not_fetched;  // asked, failed alone or left out by the server
  std::vector<std::uint32_t> untried;      // never narrowed: the reopen budget ran out
};

// Fails only when a closed connection cannot be opened again (or its folder selected again);
// `connection` may then be closed. On success it is open unless narrowing gave up.
asio::awaitable<Result<HeaderFetch>> fetch_headers(const SyncContext& context,
                                                   std::unique_ptr<imapclient::ImapSession>& connection,
                                                   const ReopenFolder& reopen, const FolderTarget& folder,
                                                   const std::vector<std::uint32_t>& uids);

}  // namespace wrenpost::sync
