#pragma once
// Start at login: the XDG autostart entry that runs the program with "--minimized". No GTK here.
#include <filesystem>
#include <string>

#include "util/error.h"

namespace wrenpost::desktop {

class AutostartEntry {
 public:
  // `config_dir` is $XDG_CONFIG_HOME (or ~/.config); the entry is autostart/<app id>.desktop in it.
  AutostartEntry(std::filesystem::path config_dir, std::string app_id, std::filesystem::path executable);

  // Writes the entry (atomically: a temporary file renamed over it).
  Status enable() const;
  // Removes the entry; no entry is no error.
  Status disable() const;
  bool is_enabled() const;
  const std::filesystem::path& path() const { return path_; }

  // The Exec line's program argument, quoted as the Desktop Entry rules say; an error for a path
  // that cannot be written there (a line break).
  static Result<std::string> quote_exec_argument(const std::string& argument);

 private:
  std::filesystem::path path_;
  std::filesystem::path executable_;
};

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::filesystem::path user_config_dir();

}  // namespace wrenpost::desktop
