/*
 * Wraps POSIX file calls so that a failed step comes back as an Error naming the action and the
 * path. Reads collect a whole file in one string, while write_file_durably fills a temporary file
 * and renames it over the target. The sync functions share flush_path, which opens a path only to
 * flush it. Descriptors are held by Fd, so early returns close them.
 */
#include "util/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace wrenpost::util {

Error io_error(std::string_view what, const std::filesystem::path& path, int err) {
  if (err == ENOSPC || err == EDQUOT)
    return Error(ErrorKind::no_space, std::string(what) + " " + path.string() + ": " + std::string(kNoSpaceText));
  return Error(ErrorKind::io, std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close is seen.
  int close() {
    int rc = ::close(fd_);
    // Cleared even when close fails: closing the number again in the destructor could hit a file
    // another thread has since opened.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Opens the path read-only with the extra flags and applies the flush to it.
Status flush_path(const std::filesystem::path& path, int open_flags, int (*flush)(int)) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | open_flags));
  if (fd.get() < 0) return io_error("не удалось открыть", path, errno);
  if (flush(fd.get()) != 0) return io_error("не удалось сбросить на диск", path, errno);
  return {};
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto content = WP_TRY(read_file_if_exists(path));
  if (!content) return io_error("не удалось открыть", path, ENOENT);
  return std::move(*content);
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a missing path counts as absent; a permission error, for example, is still reported.
    if (errno == ENOENT) return std::optional<std::string>();
    return io_error("не удалось открыть", path, errno);
  }
  // Read straight into a buffer of the file's size (grown only if the file grows meanwhile), so
  // that secrets read here are not left behind in freed, regrown buffers.
  struct stat st {};
  std::size_t expected = (::fstat(fd.get(), &st) == 0 && st.st_size > 0) ? static_cast<std::size_t>(st.st_size) : 0;
  // The spare byte leaves room for the read that finds the end: a 100-byte file gets 101 bytes,
  // reads 100, then 0, and the buffer is never doubled.
  std::string out(expected + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("не удалось прочитать", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

Status sync_folder(const std::filesystem::path& folder) { return flush_path(folder, O_DIRECTORY, ::fsync); }

// syncfs reports write-back errors of the file system (Linux 5.8 and later).
Status sync_file_system(const std::filesystem::path& path) { return flush_path(path, 0, ::syncfs); }

// With O_NOFOLLOW a symbolic link as the last component is an error rather than a flush of its
// target.
Status sync_file(const std::filesystem::path& file) { return flush_path(file, O_NOFOLLOW, ::fsync); }

Status make_private(const std::filesystem::path& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Status() : io_error("не удалось прочитать", path, errno);
  // Links are left alone because chmod would change their target. With mode 0600, a file at 0644
  // has extra bits 0044 and goes on, while one at 0400 is left as it is.
  if (S_ISLNK(st.st_mode) || (st.st_mode & 0777 & ~mode) == 0) return {};
  // The AND can only remove permissions: 0644 becomes 0600.
  if (::chmod(path.c_str(), st.st_mode & mode) != 0) return io_error("не удалось задать права", path, errno);
  return {};
}

Status write_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes, mode_t mode) {
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return io_error("не удалось создать", temp, errno);
  // O_CREAT's mode does not apply to a file left behind by an earlier failure.
  if (::fchmod(fd.get(), mode) != 0) return io_error("не удалось задать права", temp, errno);
  std::size_t done = 0;
  // write may take only part of the bytes, so the loop continues from where it stopped.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("не удалось записать", temp, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on incomplete data.
  if (::fsync(fd.get()) != 0) return io_error("не удалось сбросить на диск", temp, errno);
  if (fd.close() != 0) return io_error("не удалось закрыть", temp, errno);
  // rename replaces the target in one step, but only within one file system, so `temp` must be on
  // the same one.
  if (std::rename(temp.c_str(), target.c_str()) != 0) return io_error("не удалось переименовать", temp, errno);
  // A bare file name has an empty parent, which stands for the current folder.
  std::filesystem::path folder = target.parent_path();
  return sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace wrenpost::util
