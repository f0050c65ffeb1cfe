#include "background_work.h"

#include <asio/post.hpp>

#include <string>

#include "util/log.h"

namespace wrenpost::desktop {

void start_background_work(shell::ShellContext& shell, std::shared_ptr<shell::DesktopHost> host) {
  asio::post(shell.runtime().blocking(), [&shell, host] {
    const auto& core = shell.state().core;
    auto regrouped = core->ensure_grouping_version();
    if (!regrouped)
      log::warn("wrenpost", "не удалось пересобрать чаты после смены правил группировки",
                {{"error", regrouped.error().display()}});
    else if (*regrouped)
      host->emit_event("chats-rebuilt", "null");

    // Accounts that cannot be listed start no watcher; nothing is logged.
    auto accounts = core->list_accounts();
    if (!accounts) return;
    for (const auto& account : *accounts)
      api::start_idle_watcher(core, shell.state().watchers, shell.runtime().io().get_executor(), account.id,
                              [host](std::int64_t id) { host->emit_event("mail-arrived", std::to_string(id)); });
  });
}

}  // namespace wrenpost::desktop
