#pragma once
// What the commands and the start-up need of the desktop (window, events, dialogs, opener,
// notifications). The window program implements it; tests put in a recording host.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/error.h"

namespace wrenpost::shell {

// Every method may be called from any thread; implementations hop to their own UI thread and never
// block the caller on the user (the save dialog answers through its callback).
class DesktopHost {
 public:
  virtual ~DesktopHost() = default;

  // Delivers an event to every view ("sync-progress", "mail-arrived", "chats-rebuilt", "tray-sync").
  virtual void emit_event(std::string name, std::string payload_json) = 0;
  // Shows, restores and focuses the main window (a second start hands over to this).
  virtual void show_main_window() = 0;
  // Ends the program with the code after the window is gone.
  virtual void quit(int exit_code) = 0;
  // Asks the user where to save a file; `done` gets the chosen path, or nothing when cancelled.
  virtual void pick_save_path(std::string suggested_name,
                              std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  // Opens an address with the desktop's handler, through an argument vector (never a shell line).
  virtual Status open_uri(const std::string& uri) = 0;
  // A desktop notification; both texts are plain text, the host escapes them for its server.
  virtual Status notify(const std::string& title, const std::string& body) = 0;
  // The unread count on the tray icon or launcher, where the desktop has one (0 clears it).
  virtual void set_badge(std::int64_t count) {}
};

}  // namespace wrenpost::shell
