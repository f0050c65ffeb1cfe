#pragma once
// The inner loop of a synchronisation run: header records of the given UIDs in batches of 200,
// then whole messages in batches of at most 20 and a byte budget, each parsed and handed to the
// ingest.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "imapclient/session.h"
#include "store/accounts.h"
#include "sync/sync_types.h"
#include "util/error.h"

namespace wrenpost::sync {

// The selected folder a pass works on.
struct FolderTarget {
  std::string name;
  std::string role;
  std::int64_t mailbox_id = 0;
  std::uint32_t uidvalidity = 0;
};

struct PassOutcome {
  std::uint64_t headers = 0;  // header records received
  // UIDs whose messages were asked for but not fetched or not stored (their batch failed, the
  // server left them out, or storing them failed), ascending. The folder's cursor must not pass them.
  std::vector<std::uint32_t> not_fetched;
  // UIDs never asked for: the stop flag ended the pass, or an earlier failure closed the
  // connection. The cursor must not pass them either.
  std::vector<std::uint32_t> untried;
  // UIDs whose size is past what the reader takes whole: skipped without being fetched.
  std::vector<std::uint32_t> too_large;
};

// Body batches over (UID, size) in order: at most `count` messages and `bytes` together each, a
// message larger than `bytes` alone.
std::vector<std::vector<std::uint32_t>> body_batches(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& sizes,
                                                     std::size_t count, std::uint64_t bytes);

// Consecutive runs of at most `size` values, in order.
std::vector<std::vector<std::uint32_t>> split_batches(const std::vector<std::uint32_t>& values, std::size_t size);

// Fails only when a header batch fails: then nothing of the folder has been stored.
asio::awaitable<Result<PassOutcome>> fetch_and_store(const SyncContext& context, imapclient::ImapSession& session,
                                                     const store::AccountServers& account, const FolderTarget& folder,
                                                     const std::vector<std::uint32_t>& uids, const SyncOptions& options,
                                                     SyncStats& stats, const ProgressSender* progress);

}  // namespace wrenpost::sync
