/*
 * Finds the executable's folder and tests it for the entries that switch portable mode on.
 */
#include "startup/portable.h"

namespace wrenpost::shell {

namespace {

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // Does not follow links, so a dangling one counts as present; an entry whose status cannot be
  // read counts as absent.
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> portable_base(const std::optional<std::filesystem::path>& exe_dir) {
  if (!exe_dir) return std::nullopt;
  if (entry_exists(*exe_dir / "portable") || entry_exists(*exe_dir / "data")) return exe_dir;
  return std::nullopt;
}

}  // namespace wrenpost::shell
