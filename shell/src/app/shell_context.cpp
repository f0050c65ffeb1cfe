#include "app/shell_context.h"

namespace wrenpost::shell {

StartFlags parse_start_flags(const std::vector<std::string>& args) {
  StartFlags flags;
  for (const auto& arg : args) {
    if (arg == "--minimized") flags.minimized = true;
    else if (arg == "--automation") flags.automation = true;
  }
  return flags;
}

ShellContext::ShellContext(std::filesystem::path data_dir, StartFlags flags, std::shared_ptr<const api::Core> core)
    : data_dir_(std::move(data_dir)), flags_(flags), state_(std::move(core)), dispatcher_(state_, runtime_, hosts_) {}

ShellContext::~ShellContext() { runtime_.stop(); }

void ShellContext::install_host(std::shared_ptr<DesktopHost> host) {
  hosts_.install(host);
  bool show = false;
  {
    std::lock_guard lock(pending_mutex_);
    show = std::exchange(show_pending_, false);
  }
  if (show && host) host->show_main_window();
}

void ShellContext::on_second_instance(const std::vector<std::string>&, const std::filesystem::path&) {
  std::shared_ptr<DesktopHost> host;
  {
    std::lock_guard lock(pending_mutex_);
    host = hosts_.get();
    if (!host) show_pending_ = true;
  }
  if (host) host->show_main_window();
}

}  // namespace wrenpost::shell
