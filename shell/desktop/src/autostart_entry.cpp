/*
 * Turns start at login on and off by writing or deleting one desktop file, whose presence is the
 * only state: is_enabled looks at the disk each time. Enabling quotes the program path first, so
 * an unusable path fails before anything is touched, then creates the directory, writes a
 * temporary file and renames it into place. Failures come back as a Status, not as filesystem
 * exceptions.
 */
#include "autostart_entry.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace wrenpost::desktop {

namespace fs = std::filesystem;

AutostartEntry::AutostartEntry(fs::path config_dir, std::string app_id, fs::path executable)
    : path_(config_dir / "autostart" / (app_id + ".desktop")), executable_(std::move(executable)) {}

Result<std::string> AutostartEntry::quote_exec_argument(const std::string& argument) {
  if (argument.find_first_of("\n\r") != std::string::npos)
    return Error("путь к программе содержит перевод строки");
  // Inside double quotes, '"', '`', '$' and '\' take a backslash; in a desktop file's string value
  // each backslash is itself written twice, and a '%' is written "%%" (field codes).
  std::string quoted = "\"";
  for (char c : argument) {
    // Two backslashes precede these characters, and a backslash itself becomes four, three added
    // here plus its own: a$b\c% is written as "a\\$b\\\\c%%".
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

Status AutostartEntry::enable() const {
  auto exec = quote_exec_argument(executable_.string());
  if (!exec) return exec.error().context("не удалось включить запуск при входе");
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) return Error(ec.message()).context("не удалось включить запуск при входе");
  const fs::path temporary = path_.string() + ".tmp";
  {
    // The inner scope closes the stream before the rename, and the flush brings a failed write to
    // light while the old entry is still untouched.
    std::ofstream out(temporary, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=WrenPost\n"
        << "Comment=WrenPost — почта как мессенджер\n"
        << "Exec=" << *exec << " --minimized\n"
        << "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    if (!out.flush()) return Error("не удалось включить запуск при входе");
  }
  fs::rename(temporary, path_, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return Error("не удалось включить запуск при входе");
  }
  return ok_status();
}

Status AutostartEntry::disable() const {
  std::error_code ec;
  fs::remove(path_, ec);
  if (ec) return Error(ec.message()).context("не удалось выключить запуск при входе");
  return ok_status();
}

bool AutostartEntry::is_enabled() const {
  std::error_code ec;
  // With the error code form, a path that cannot be examined counts as not enabled instead of
  // throwing.
  return fs::is_regular_file(path_, ec);
}

fs::path user_config_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  // Without HOME the result is "/.config".
  return fs::path(home ? home : "/") / ".config";
}

}  // namespace wrenpost::desktop
