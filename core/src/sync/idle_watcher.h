#pragma once
// One account's IDLE watcher: keeps a connection to the inbox in IDLE, tells the shell when mail
// arrives, reconnects with a growing back-off, and ends for good when the server has no IDLE, the
// account is gone or its stop flag is set. The shell supplies what it owns through WatcherHost.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "imapclient/idle_limits.h"
#include "net/tls.h"
#include "sync/imap_login.h"
#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::sync {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// What a watcher needs from the program around it.
class WatcherHost {
 public:
  virtual ~WatcherHost() = default;
  // Ids of every stored account.
  virtual Result<std::vector<std::int64_t>> account_ids() = 0;
  virtual Result<ImapLogin> imap_login(std::int64_t account_id) = 0;
  // The "mail-arrived" event with the account id; a failed emit is the host's own business.
  virtual void emit_mail_arrived(std::int64_t account_id) = 0;
};

// The accounts being watched and their stop flags, each behind its own lock.
class WatcherRegistry {
 public:
  // Registers a watcher for the account and returns its new stop flag; none when the account
  // already has one.
  std::optional<StopFlag> begin(std::int64_t account_id);
  // A watcher's ending: the account leaves the watching set, then its stop flag entry goes, but
  // only when it is still `own` (a newer watcher may have registered its flag meanwhile).
  void finish(std::int64_t account_id, const StopFlag& own);
  // Sets the account's stop flag (deleting an account does this).
  void stop(std::int64_t account_id);
  // Sets every registered stop flag (wiping all data does this).
  void stop_all();
  bool is_watching(std::int64_t account_id) const;
  StopFlag stop_flag(std::int64_t account_id) const;

 private:
  mutable std::mutex watching_mutex_;
  std::set<std::int64_t> watching_;
  mutable std::mutex flags_mutex_;
  std::map<std::int64_t, StopFlag> stop_flags_;
};

struct WatcherOptions {
  Timeouts imap = default_timeouts();  // connect and login, SELECT
  imapclient::IdleLimits idle;
  Millis backoff_first{5'000};
  Millis backoff_max{300'000};
  Millis stable{60'000};  // a connection up longer than this starts the back-off again
  net::TrustOptions trust;  // tests: their own CA
  std::function<void(Millis)> on_backoff;  // tests: each back-off sleep as it starts
  // Where the host's login lookup runs (it may refresh a token over HTTPS): the blocking pool;
  // none: in place.
  std::optional<asio::any_io_executor> blocking;
};

// Runs until the watcher ends by itself, then finishes its registration.
asio::awaitable<void> idle_watcher(WatcherHost& host, StopFlag stop, WatcherRegistry& registry,
                                   std::int64_t account_id, WatcherOptions options);

}  // namespace wrenpost::sync
