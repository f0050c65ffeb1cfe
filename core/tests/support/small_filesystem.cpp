/*
 * Mounts a size-limited tmpfs over the folder path() names, so that a test can fill a disk. A
 * failed mount records a reason to skip instead of throwing.
 */
#include "support/small_filesystem.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wrenpost::testing {

SmallFilesystem::SmallFilesystem(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    skip_reason_ = "no small file system for the full-disk case: mounting a tmpfs failed (" +
                   std::string(std::strerror(errno)) + "; it needs root)";
  }
}

SmallFilesystem::~SmallFilesystem() {
  // Detaching works even while files there are still open.
  if (!skip_reason_) ::umount2(path().c_str(), MNT_DETACH);
}

}  // namespace wrenpost::testing
