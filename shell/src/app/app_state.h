#pragma once
// The application state every command and handler receives: the opened core and the registry of
// running IDLE watchers (the watching set and each watcher's stop flag). Built once, right after
// the store opens, and never replaced.
#include <memory>

#include "api/core.h"
#include "api/network.h"

namespace wrenpost::shell {

struct AppState {
  explicit AppState(std::shared_ptr<const api::Core> opened) : core(std::move(opened)) {}

  std::shared_ptr<const api::Core> core;
  api::IdleWatchers watchers;
};

}  // namespace wrenpost::shell
