#pragma once
// What runs beside the window from the start: the regrouping of chats when the grouping rules have
// changed, and one IDLE watcher per stored account. No GTK here; all of it off the GTK thread.
#include <memory>

#include "app/shell_context.h"

namespace wrenpost::desktop {

// Returns at once; the work runs on the shell's blocking pool and network threads, and reaches the
// page only through `host` ("chats-rebuilt", "mail-arrived").
void start_background_work(shell::ShellContext& shell, std::shared_ptr<shell::DesktopHost> host);

}  // namespace wrenpost::desktop
