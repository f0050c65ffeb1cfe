#pragma once
// What runs beside the window from the start: the regrouping of chats when the grouping rules have
// changed (the shell core starts the IDLE watchers itself once the host is installed). No GTK here.
#include <memory>

#include "app/shell_context.h"

namespace wrenpost::desktop {

// Returns at once; the work runs on the shell's blocking pool and reaches the page only through
// `host` ("chats-rebuilt").
void start_background_work(shell::ShellContext& shell, std::shared_ptr<shell::DesktopHost> host);

}  // namespace wrenpost::desktop
