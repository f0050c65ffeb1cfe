#pragma once
// What a synchronisation run is asked to do and what it reports (its options, counters and
// progress items): plain records, apart from the run's context so that their users need none of
// the networking headers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/accounts.h"

namespace wrenpost::sync {

struct SyncOptions {
  std::vector<std::string> folders;  // empty: discover them with LIST
  std::uint32_t limit = 0;           // most UIDs per folder in one run (window size in history mode)
  bool fetch_bodies = true;
  bool older = false;                // history mode
};

struct SyncStats {
  std::uint64_t selected = 0;
  std::uint64_t headers = 0;
  std::uint64_t inserted = 0;
  std::uint64_t updated = 0;
  std::uint64_t failed = 0;
};

using store::SyncState;

struct SyncProgress {
  std::int64_t account_id = 0;
  SyncState state = SyncState::syncing;
  std::string phase;  // "connect", "folder:<name>", "done", "error"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::string> message;

  bool operator==(const SyncProgress&) const = default;
};

// The sending side of the command's unbounded channel: never waits; a gone receiver is ignored.
using ProgressSender = std::function<void(SyncProgress)>;

}  // namespace wrenpost::sync
