/*
 * Turns command-line arguments into start flags and ties the desktop host to later starts of the
 * program and to the mail watchers.
 */
#include "app/shell_context.h"

#include "app/idle_watchers.h"

namespace wrenpost::shell {

StartFlags parse_start_flags(const std::vector<std::string>& args) {
  StartFlags flags;
  for (const auto& arg : args) {
    if (arg == "--minimized") flags.minimized = true;
    else if (arg == "--automation") flags.automation = true;
  }
  return flags;
}

ShellContext::ShellContext(std::filesystem::path data_dir, StartFlags flags, std::shared_ptr<const api::Core> core,
                           std::shared_ptr<SecondStarts> second_starts)
    : data_dir_(std::move(data_dir)),
      flags_(flags),
      state_(std::move(core)),
      second_starts_(std::move(second_starts)),
      dispatcher_(state_, runtime_, hosts_) {}

// Members are destroyed in reverse order, so without this stop `dispatcher_` would go while the
// runtime's threads still run.
ShellContext::~ShellContext() { runtime_.stop(); }

void ShellContext::install_host(std::shared_ptr<DesktopHost> host) {
  hosts_.install(host);
  // The weak pointer keeps this callback from owning the host; a start arriving after the host is
  // gone shows nothing. A null host attaches nothing.
  if (host) second_starts_->attach([weak = std::weak_ptr<DesktopHost>(host)] {
    if (auto live = weak.lock()) live->show_main_window();
  });
  // Once there is a window to tell, every stored account gets its IDLE watcher.
  if (host) std::call_once(watchers_started_, [this] { start_stored_idle_watchers(state_, runtime_, hosts_); });
}

}  // namespace wrenpost::shell
