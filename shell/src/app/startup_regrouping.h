#pragma once
// The regrouping of chats at start-up when the grouping rules have changed since the stored chats
// were built: run beside the window, its end told to the page as "chats-rebuilt".
#include <memory>

#include "app/shell_context.h"

namespace wrenpost::shell {

// Returns at once; the work runs on the shell's blocking pool and reaches the page only through
// `host` ("chats-rebuilt" with null, only when chats were regrouped).
void start_startup_regrouping(ShellContext& shell, std::shared_ptr<DesktopHost> host);

}  // namespace wrenpost::shell
