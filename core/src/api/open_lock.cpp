#include "api/open_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "util/durable_file.h"

namespace wrenpost::api {

// Not the program's instance lock file: the window program holds that one through the whole run
// and opens its core while holding it.
constexpr const char* kOpenLockName = "open.lock";

Result<OpenLock> OpenLock::take(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kOpenLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return util::io_error("не удалось открыть файл блокировки", path, errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return util::io_error("не удалось заблокировать папку данных", path, error);
  }
  return OpenLock(fd);
}

OpenLock::~OpenLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace wrenpost::api
