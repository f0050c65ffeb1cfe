/*
 * Gives command bodies the core and the desktop host; the mutex lets one thread install the host
 * while others fetch it.
 */
#include "commands/command_context.h"

#include "app/app_state.h"

namespace wrenpost::shell {

const api::Core& CommandContext::core() const { return *state.core; }

Result<std::shared_ptr<DesktopHost>> CommandContext::app() const {
  auto host = hosts.get();
  if (!host) return Error("окно программы ещё не создано");
  return host;
}

void HostSlot::install(std::shared_ptr<DesktopHost> host) {
  std::lock_guard lock(mutex_);
  host_ = std::move(host);
}

// Returns a shared owner, so the host stays alive for the caller even if install replaces it.
std::shared_ptr<DesktopHost> HostSlot::get() const {
  std::lock_guard lock(mutex_);
  return host_;
}

}  // namespace wrenpost::shell
