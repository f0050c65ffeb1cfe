#pragma once
// What the shell supplies to every command besides its JSON arguments: the application state
// ("state"), the desktop ("app") and the shell's thread pools.
#include <memory>
#include <mutex>
#include <string>

#include "api/core.h"
#include "host/desktop_host.h"
#include "util/error.h"

namespace wrenpost::shell {

// Declared only: their headers bring the network facade and the runtime (asio), which the
// commands that only read or write the store never use; those that do include them.
struct AppState;
class Runtime;

// A command's successful result as compact JSON text, or the failure whose display text is answered.
using Answer = Result<std::string>;

class HostSlot;

struct CommandContext {
  AppState& state;
  Runtime& runtime;
  // The desktop, once the window program has installed it; commands that need it and find none
  // fail with an error rather than waiting.
  const HostSlot& hosts;

  const api::Core& core() const;
  // The installed host, or an error naming what was needed.
  Result<std::shared_ptr<DesktopHost>> app() const;
};

// The desktop host, installed once the window exists. Thread-safe.
class HostSlot {
 public:
  void install(std::shared_ptr<DesktopHost> host);
  std::shared_ptr<DesktopHost> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<DesktopHost> host_;
};

}  // namespace wrenpost::shell
