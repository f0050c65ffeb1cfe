#pragma once
// The sweep of blob files no row names, left out of the store's open so that the window and the
// page's first commands do not wait for its walk of the blobs folder: run once, a few seconds after
// the start, beside everything else.
#include <chrono>

#include "app/shell_context.h"

namespace wrenpost::shell {

inline constexpr std::chrono::seconds kStartupSweepDelay{5};

// Returns at once; after `delay` the sweep runs on the shell's blocking pool and only logs. The
// process may end before or during it: the next start sweeps again.
void start_startup_sweep(ShellContext& shell, std::chrono::steady_clock::duration delay = kStartupSweepDelay);

}  // namespace wrenpost::shell
