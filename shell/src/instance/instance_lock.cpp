/*
 * Holds an exclusive flock through an open descriptor, and the object's life is the lock's life.
 * The lock file itself stays on disk afterwards; its existence says nothing, only the flock on it
 * counts.
 */
#include "instance/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace wrenpost::shell {

Result<std::optional<InstanceLock>> InstanceLock::try_acquire(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return Error("каталог данных не определён");
  std::error_code ec;
  // Only a folder made here gets its mode set; an existing one keeps its own.
  if (!std::filesystem::exists(data_dir, ec)) {
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return Error(fmt::format("не удалось создать каталог данных: {}", ec.message()));
    ::chmod(data_dir.c_str(), 0700);
  }
  const auto path = data_dir / "wrenpost.lock";
  // O_CLOEXEC matters for the lock: a program started from this one would otherwise inherit the
  // descriptor and keep the flock after this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error(fmt::format("не удалось открыть файл блокировки: {}", std::strerror(errno)));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<InstanceLock>(InstanceLock(fd));
    const int error = errno;
    if (error == EINTR) continue;
    ::close(fd);
    // Held elsewhere is a successful result with an empty optional, not an error.
    if (error == EWOULDBLOCK) return std::optional<InstanceLock>();
    return Error(fmt::format("не удалось заблокировать каталог данных: {}", std::strerror(error)));
  }
}

// The source is left with -1, so just one object closes the descriptor.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace wrenpost::shell
