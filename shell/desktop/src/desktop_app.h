#pragma once
// The window program: builds the web context, the window, the bridge and the tray around the
// shell context, installs the desktop host and runs the GTK loop.
#include "app/app_main.h"
#include "app/shell_context.h"

namespace wrenpost::desktop {

// On the main thread while the store opens: the toolkit, the window and its page starting to load
// (nothing shown, no command answered yet). Fails when the toolkit cannot start (no display).
Status prepare_desktop(const shell::StartFlags& flags);

// After the preparation, until the store is open: the GTK loop runs, so the page loads (its
// commands wait for the store) and nothing on the GTK thread waits for the store.
shell::ServeWhileOpening serve_while_opening();

// Runs on the main thread after the start-up (preparing first when that was not done); returns
// the exit code when the loop ends.
int run_desktop(shell::ShellContext& shell);

}  // namespace wrenpost::desktop
