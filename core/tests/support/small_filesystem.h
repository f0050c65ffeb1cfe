#pragma once
// A small file system of the test's own (tmpfs), for the faults of a full disk. Mounting needs
// root (or CAP_SYS_ADMIN); elsewhere the test is skipped with the reason printed.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace wrenpost::testing {

class SmallFilesystem {
 public:
  // Mounts a tmpfs of `bytes` on a fresh folder; check skip_reason() before using path().
  explicit SmallFilesystem(std::size_t bytes);
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  // Why there is no file system to test on; none when it is mounted.
  const std::optional<std::string>& skip_reason() const { return skip_reason_; }
  const std::filesystem::path& path() const { return mount_point_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return path() / name; }

 private:
  TempDir mount_point_;
  std::optional<std::string> skip_reason_;
};

}  // namespace wrenpost::testing

// Skips the current test, printing why, when `fs` could not be mounted.
#define WRENPOST_SKIP_WITHOUT(fs)                                   \
  if ((fs).skip_reason()) GTEST_SKIP() << *(fs).skip_reason()
