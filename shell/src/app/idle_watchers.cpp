#include "app/idle_watchers.h"

#include <string>

namespace wrenpost::shell {

bool start_idle_watcher(AppState& state, Runtime& runtime, const HostSlot& hosts, std::int64_t account_id) {
  // The slot outlives the runtime's threads (both belong to the shell context), so the watcher may
  // keep a reference to it.
  auto mail_arrived = [&hosts](std::int64_t id) {
    if (auto host = hosts.get()) host->emit_event("mail-arrived", std::to_string(id));
  };
  // The login lookup may refresh a token over HTTPS: it runs on the blocking pool.
  api::WatcherOptions options = state.watcher_options;
  options.blocking = runtime.blocking().get_executor();
  return api::start_idle_watcher(state.core, state.watchers, runtime.strand(), account_id,
                                 std::move(mail_arrived), std::move(options));
}

void start_stored_idle_watchers(AppState& state, Runtime& runtime, const HostSlot& hosts) {
  auto accounts = state.core->list_accounts();
  if (!accounts) return;
  for (const auto& account : *accounts) start_idle_watcher(state, runtime, hosts, account.id);
}

void stop_idle_watcher(AppState& state, std::int64_t account_id) { api::stop_idle_watcher(state.watchers, account_id); }

}  // namespace wrenpost::shell
