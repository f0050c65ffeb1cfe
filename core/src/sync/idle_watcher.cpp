/*
 * Keeps one account's inbox watched by looping through account check, login, connection and IDLE,
 * with a growing pause after each failure. The registry allows one watcher per account and shares
 * a stop flag with it, so another thread can ask it to end. The caller registers with begin() and
 * passes the returned flag to the watcher, which removes the registration itself when its loop
 * ends.
 */
#include "sync/idle_watcher.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "imapclient/connect.h"
#include "imapclient/idle.h"
#include "sync/blocking_call.h"
#include "util/log.h"

namespace wrenpost::sync {

namespace {

constexpr std::string_view kTarget = "wrenpost";

// The tuple form hands the timer's error back as a value, so a cancelled wait ends the sleep
// instead of throwing.
asio::awaitable<void> sleep_for(Millis pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// Sleeps for the back-off, then doubles it up to the largest.
asio::awaitable<void> back_off(Millis& backoff, const WatcherOptions& options) {
  // The callback sees the pause about to be slept, before doubling. With the default options the
  // pauses are 5, 10, 20, 40, 80 and 160 seconds, then 300 from there on.
  if (options.on_backoff) options.on_backoff(backoff);
  co_await sleep_for(backoff);
  backoff = std::min(backoff * 2, options.backoff_max);
}

}  // namespace

// The two locks are taken one after the other, never together, here and in finish(), so no lock
// order has to be kept.
std::optional<StopFlag> WatcherRegistry::begin(std::int64_t account_id) {
  {
    std::lock_guard lock(watching_mutex_);
    if (!watching_.insert(account_id).second) return std::nullopt;
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(flags_mutex_);
  stop_flags_[account_id] = flag;
  return flag;
}

void WatcherRegistry::finish(std::int64_t account_id, const StopFlag& own) {
  {
    std::lock_guard lock(watching_mutex_);
    watching_.erase(account_id);
  }
  std::lock_guard lock(flags_mutex_);
  auto it = stop_flags_.find(account_id);
  // Compared by pointer: two flags holding the same value are still different watchers.
  if (it != stop_flags_.end() && it->second == own) stop_flags_.erase(it);
}

void WatcherRegistry::stop(std::int64_t account_id) {
  std::lock_guard lock(flags_mutex_);
  auto it = stop_flags_.find(account_id);
  // The entry stays in the map; the watcher removes it in finish() once it has noticed the flag.
  if (it != stop_flags_.end()) it->second->store(true);
}

void WatcherRegistry::stop_all() {
  std::lock_guard lock(flags_mutex_);
  for (auto& [account_id, flag] : stop_flags_) flag->store(true);
}

bool WatcherRegistry::is_watching(std::int64_t account_id) const {
  std::lock_guard lock(watching_mutex_);
  return watching_.count(account_id) > 0;
}

StopFlag WatcherRegistry::stop_flag(std::int64_t account_id) const {
  std::lock_guard lock(flags_mutex_);
  auto it = stop_flags_.find(account_id);
  return it == stop_flags_.end() ? nullptr : it->second;
}

// `host` and `registry` are held by reference and must outlive the coroutine, while the flag and
// options are its own copies. Each ending leaves the loop by break so that finish() runs; a return
// inside the loop would leave the account registered, and begin() would refuse it from then on.
asio::awaitable<void> idle_watcher(WatcherHost& host, StopFlag stop, WatcherRegistry& registry,
                                   std::int64_t account_id, WatcherOptions options) {
  Millis backoff = options.backoff_first;
  for (;;) {
    if (stop->load()) break;
    auto ids = host.account_ids();
    // Asked again on every round, so an account deleted during a pause is noticed before the next
    // login. A list that cannot be read also ends the watcher.
    if (!ids.ok() || std::find(ids->begin(), ids->end(), account_id) == ids->end()) break;
    // A named function, not a temporary: GCC 12 mishandles temporaries in a co_await's arguments.
    std::function<Result<ImapLogin>()> lookup = [&host, account_id] { return host.imap_login(account_id); };
    // Looked up anew for each connection, so a reconnect uses the server and secret the host gives
    // now, not those of the first login.
    auto login = co_await call_blocking(options.blocking, lookup);
    if (!login.ok()) {
      log::warn(kTarget, "IDLE: не удалось получить доступ", {{"account", account_id}, {"error", login.error().full_text()}});
      co_await back_off(backoff, options);
      continue;
    }
    // Taken before connecting, so the time spent on connecting and logging in counts towards
    // `stable`.
    auto started = std::chrono::steady_clock::now();
    std::string server_host = login->server.host;
    auto session = co_await imapclient::imap_connect(login->server, login->secret, options.imap, options.trust);
    Status outcome = ok_status();
    if (!session.ok()) {
      outcome = std::move(session).error();
    } else {
      outcome = co_await imapclient::watch_inbox(*session.value(), *stop, [&host, account_id] { host.emit_mail_arrived(account_id); },
                                                 server_host, options.idle);
    }
    if (outcome.ok()) break;
    // Trying again would not give the server IDLE, so this failure ends the watcher instead of
    // backing off.
    if (outcome.error().is(ErrorKind::unsupported)) {
      log::info(kTarget, "IDLE недоступен, остаётся фоновый опрос", {{"account", account_id}});
      break;
    }
    log::warn(kTarget, "IDLE: соединение потеряно, переподключаюсь",
              {{"account", account_id}, {"error", outcome.error().full_text()}});
    // The reset comes before the pause, so it already applies to this one. If the pause had grown
    // to 80 seconds, a connection lost after two minutes waits 5, while one lost after 20 seconds
    // waits 80.
    if (std::chrono::steady_clock::now() - started > options.stable) backoff = options.backoff_first;
    co_await back_off(backoff, options);
  }
  registry.finish(account_id, stop);
}

}  // namespace wrenpost::sync
