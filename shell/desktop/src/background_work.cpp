/*
 * Posts one task that brings the chat grouping up to date and emits an event only when that
 * succeeded and reported a change; a failure is just logged.
 */
#include "background_work.h"

#include <asio/post.hpp>

#include "util/log.h"

namespace wrenpost::desktop {

void start_background_work(shell::ShellContext& shell, std::shared_ptr<shell::DesktopHost> host) {
  // The task shares ownership of `host` but only borrows `shell`, which must outlive it.
  asio::post(shell.runtime().blocking(), [&shell, host] {
    auto regrouped = shell.state().core->ensure_grouping_version();
    if (!regrouped)
      log::warn("wrenpost", "не удалось пересобрать чаты после смены правил группировки",
                {{"error", regrouped.error().display()}});
    else if (*regrouped)
      host->emit_event("chats-rebuilt", "null");
  });
}

}  // namespace wrenpost::desktop
