#pragma once
// The application state every command and handler receives: the opened core and the running IDLE
// watchers of the accounts. Built once, right after the store opens, and never replaced.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "api/core.h"

namespace wrenpost::shell {

struct AppState {
  explicit AppState(std::shared_ptr<const api::Core> opened) : core(std::move(opened)) {}

  std::shared_ptr<const api::Core> core;

  // Accounts whose IDLE watcher runs. Each mutex guards only its own collection; no code holds both.
  std::mutex watching_mutex;
  std::set<std::int64_t> watching;

  // The stop flag of each running IDLE watcher; deleting an account sets it.
  std::mutex stop_flags_mutex;
  std::map<std::int64_t, std::shared_ptr<std::atomic<bool>>> stop_flags;
};

}  // namespace wrenpost::shell
