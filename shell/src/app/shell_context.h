#pragma once
// What the window program gets from the start-up: the application state, the command dispatcher,
// the start flags, a place to install its desktop host, and the hand-over from a second start.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "host/desktop_host.h"
#include "instance/second_starts.h"
#include "runtime/runtime.h"

namespace wrenpost::shell {

struct StartFlags {
  bool minimized = false;   // "--minimized": start in the tray, no window shown
  bool automation = false;  // "--automation": the web view may be driven by a test driver
};

StartFlags parse_start_flags(const std::vector<std::string>& args);

class ShellContext {
 public:
  // `second_starts`: where the hand-over server puts later starts (none: a private one).
  ShellContext(std::filesystem::path data_dir, StartFlags flags, std::shared_ptr<const api::Core> core,
               std::shared_ptr<SecondStarts> second_starts = std::make_shared<SecondStarts>());
  // Stops the runtime's threads first, so no running task outlives what it uses.
  ~ShellContext();
  ShellContext(const ShellContext&) = delete;
  ShellContext& operator=(const ShellContext&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const StartFlags& flags() const { return flags_; }
  AppState& state() { return state_; }
  Runtime& runtime() { return runtime_; }
  Dispatcher& dispatcher() { return dispatcher_; }

  // The window program installs itself once its window exists; a second start that arrived
  // before then is handed over now (the window is shown). The first install also starts the IDLE
  // watchers of the stored accounts.
  void install_host(std::shared_ptr<DesktopHost> host);
  std::shared_ptr<DesktopHost> host() const { return hosts_.get(); }

  // A later start of the program handed over: show the window, or remember the request until the
  // window exists.
  void on_second_instance() { second_starts_->arrived(); }

 private:
  std::filesystem::path data_dir_;
  StartFlags flags_;
  AppState state_;
  HostSlot hosts_;
  std::shared_ptr<SecondStarts> second_starts_;
  std::once_flag watchers_started_;
  Runtime runtime_;
  Dispatcher dispatcher_;
};

}  // namespace wrenpost::shell
