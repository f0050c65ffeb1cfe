#pragma once
// Starting and stopping the accounts' IDLE watchers from the shell: each watcher runs on the
// network threads and hands "mail-arrived" (the account id) to whichever desktop is installed
// when the mail arrives.
#include <cstdint>

#include "app/app_state.h"
#include "commands/command_context.h"
#include "runtime/runtime.h"

namespace wrenpost::shell {

// Starts the account's watcher unless one runs already (false then; nothing changes).
bool start_idle_watcher(AppState& state, Runtime& runtime, const HostSlot& hosts, std::int64_t account_id);
inline bool start_idle_watcher(const CommandContext& ctx, std::int64_t account_id) {
  return start_idle_watcher(ctx.state, ctx.runtime, ctx.hosts, account_id);
}

// One watcher per stored account, in the list's order; a list that cannot be read starts none.
void start_stored_idle_watchers(AppState& state, Runtime& runtime, const HostSlot& hosts);

// The watcher ends at its next turn; its registration goes when it ends.
void stop_idle_watcher(AppState& state, std::int64_t account_id);

}  // namespace wrenpost::shell
