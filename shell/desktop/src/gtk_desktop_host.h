#pragma once
// The shell core's view of the desktop, answered by the window program: every call hops to the
// GTK thread itself (or needs no GTK), so any thread may make it.
#include <functional>
#include <memory>

#include "host/desktop_host.h"

namespace wrenpost::desktop {

class GtkDesktopHost : public shell::DesktopHost {
 public:
  // What the host reaches on the GTK thread; cleared by `detach` when the window goes away.
  struct Window {
    std::function<void(const std::string& name, const std::string& payload_json)> emit;
    std::function<void()> show;
    std::function<void(int exit_code)> quit;
    std::function<void(const std::string& suggested, std::function<void(std::optional<std::filesystem::path>)>)>
        ask_save_path;
  };

  explicit GtkDesktopHost(Window window);
  // On the GTK thread: later calls do nothing (a pending save question is answered "cancelled").
  void detach();

  void emit_event(std::string name, std::string payload_json) override;
  void show_main_window() override;
  void quit(int exit_code) override;
  void pick_save_path(std::string suggested_name,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;
  Status open_uri(const std::string& uri) override;
  Status notify(const std::string& title, const std::string& body) override;

 private:
  // Shared with the queued GTK-thread tasks, which may run after the host is dropped.
  std::shared_ptr<Window> window_;
};

}  // namespace wrenpost::desktop
