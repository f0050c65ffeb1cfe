#pragma once
// One running program per data folder: an flock'ed file in the data folder, taken before the store
// opens, so two starts at the same moment never both open (or create keys for) one store.
#include <filesystem>
#include <optional>

#include "util/error.h"

namespace wrenpost::shell {

class InstanceLock {
 public:
  // The lock when this process got it; none when another process holds it; an error when the
  // folder or the lock file cannot be made. Creates the data folder (0700) when it is missing.
  static Result<std::optional<InstanceLock>> try_acquire(const std::filesystem::path& data_dir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Releases the lock (the process's end does too).
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace wrenpost::shell
