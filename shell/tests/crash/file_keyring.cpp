/*
 * Keeps credentials as one JSON object of strings in a file, so that they outlive a killed
 * process. Every call reads the file afresh under the mutex and nothing is cached; a change edits
 * the map it read and hands it whole to write().
 */
#include "file_keyring.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace wrenpost::testing {

namespace {

std::map<std::string, std::string> read_entries(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, broken or empty text gives a discarded value, which is not an object and
  // so reads as no entries, like a missing file.
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (!parsed.is_object()) return {};
  return parsed.get<std::map<std::string, std::string>>();
}

bool flush_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::map<std::string, std::string> FileKeyring::entries() const {
  std::lock_guard lock(mutex_);
  return read_entries(file_);
}

Result<std::optional<std::string>> FileKeyring::get(std::string_view user) {
  std::lock_guard lock(mutex_);
  auto all = read_entries(file_);
  auto it = all.find(std::string(user));
  if (it == all.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status FileKeyring::set(std::string_view user, std::string_view value) {
  // Held from the read to the rename, or a concurrent change through this object could be lost.
  std::lock_guard lock(mutex_);
  auto all = read_entries(file_);
  all[std::string(user)] = std::string(value);
  return write(all);
}

Status FileKeyring::remove(std::string_view user) {
  std::lock_guard lock(mutex_);
  auto all = read_entries(file_);
  // Removing an absent user succeeds without rewriting the file.
  if (all.erase(std::string(user)) == 0) return {};
  return write(all);
}

// A whole new file renamed over the old one: a kill leaves the old entries or the new ones.
Status FileKeyring::write(const std::map<std::string, std::string>& entries) const {
  auto temporary = file_;
  // Beside the target, since a rename cannot cross file systems.
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << nlohmann::json(entries).dump();
    if (!out.flush()) return Error("хранилище паролей: запись не удалась");
  }
  // Synced before the rename, so that the new name cannot reach the disk ahead of its contents.
  if (!flush_path(temporary, O_RDONLY)) return Error("хранилище паролей: запись не удалась");
  std::error_code ec;
  std::filesystem::rename(temporary, file_, ec);
  if (ec) return Error("хранилище паролей: запись не удалась");
  // Makes the rename itself durable; the result is ignored, as the new entries are already in
  // place.
  flush_path(file_.parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

}  // namespace wrenpost::testing
