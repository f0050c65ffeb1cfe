#pragma once
// The window program: builds the web context, the window, the bridge and the tray around the
// shell context, installs the desktop host and runs the GTK loop.
#include "app/shell_context.h"

namespace wrenpost::desktop {

// Runs on the main thread after the start-up; returns the exit code when the loop ends.
int run_desktop(shell::ShellContext& shell);

}  // namespace wrenpost::desktop
