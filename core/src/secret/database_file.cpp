/*
 * Sorts the database path into one of four kinds by reading at most 16 bytes; nothing is written,
 * and the descriptor is closed on every path after a successful open.
 */
#include "secret/database_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/durable_file.h"

namespace wrenpost::secret {

Result<DatabaseFile> classify_database_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return DatabaseFile::absent;
    return util::io_error("не удалось открыть", path, errno);
  }
  char header[16];
  std::size_t got = 0;
  // read may return fewer bytes than asked, so the loop runs until the header is full or the file
  // ends.
  while (got < sizeof header) {
    ssize_t n = ::read(fd, header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return util::io_error("не удалось прочитать", path, err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got == 0) return DatabaseFile::empty;
  // A file of 1 to 15 bytes cannot match and counts as encrypted.
  if (got == sizeof header && std::memcmp(header, "SQLite format 3\0", sizeof header) == 0) return DatabaseFile::plain;
  return DatabaseFile::encrypted;
}

}  // namespace wrenpost::secret
