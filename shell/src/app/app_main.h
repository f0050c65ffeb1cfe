#pragma once
// The program's start-up: data folder, crash records, logging, single instance, the store, the
// application state; then hands the context to the window program and ends the process with its
// exit code.
#include <functional>

#include "api/core.h"
#include "app/shell_context.h"

namespace wrenpost::shell {

// Builds the window and runs its event loop; returns the exit code when the loop ends.
using RunDesktop = std::function<int(ShellContext&)>;
// Work of the window program that needs no store (its toolkit, the window, the page starting to
// load); it runs on the main thread while the store opens on another. Its error (no display, say)
// ends the start: a crash record "ошибка запуска WrenPost" and exit code 1.
using PrepareDesktop = std::function<Status(const StartFlags&)>;
// After a successful preparation, while the store still opens: the main thread keeps its own
// loop going (the page loads, and its first commands wait for the store) until `opened()` is true.
// The opening thread calls `wake` from its side once it is done, so the loop looks again.
struct ServeWhileOpening {
  std::function<void(const std::function<bool()>& opened)> serve_until;
  std::function<void()> wake;
};

// Never returns: the process ends with _exit, so no static destructor races a running task.
// `core_options` go to the store's opening (the program passes the defaults). Once the store is
// open, the same thread reads the chat page the interface asks for first (commands/first_chat_page.h).
[[noreturn]] void app_main(int argc, char** argv, const RunDesktop& run_desktop,
                           const api::CoreOptions& core_options = {}, const PrepareDesktop& prepare = {},
                           const ServeWhileOpening& serve = {});

}  // namespace wrenpost::shell
