/*
 * Runs the core's grouping check on the blocking pool; a failure is only logged, and unchanged
 * grouping sends no event.
 */
#include "app/startup_regrouping.h"

#include <asio/post.hpp>

#include "util/log.h"

namespace wrenpost::shell {

void start_startup_regrouping(ShellContext& shell, std::shared_ptr<DesktopHost> host) {
  // `host` is copied and so kept alive, while `shell` must outlive the task.
  asio::post(shell.runtime().blocking(), [&shell, host] {
    auto regrouped = shell.state().core->ensure_grouping_version();
    if (!regrouped)
      log::warn("wrenpost", "не удалось пересобрать чаты после смены правил группировки",
                {{"error", regrouped.error().display()}});
    else if (*regrouped)
      host->emit_event("chats-rebuilt", "null");
  });
}

}  // namespace wrenpost::shell
