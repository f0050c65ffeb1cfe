#include "logging/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace wrenpost::shell {

std::filesystem::path logs_dir(const std::filesystem::path& data_dir) { return data_dir / "logs"; }

std::filesystem::path log_file_path(const std::filesystem::path& data_dir) {
  return logs_dir(data_dir) / "wrenpost.log";
}

namespace {

// One attempt; the errno of the failing step, 0 on success.
// The data folder and its logs folder are the user's alone (0700); the folders above them are
// made as any other.
int make_logs_dir(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (data_dir.has_parent_path()) std::filesystem::create_directories(data_dir.parent_path(), ec);
  if (ec) return ec.value();
  for (const auto& folder : {data_dir, logs_dir(data_dir)})
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

int append_once(const std::filesystem::path& data_dir, std::string_view bytes) {
  if (const int error = make_logs_dir(data_dir); error != 0) return error;
  const int fd = ::open(log_file_path(data_dir).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;  // nothing of this piece was written: write the rest again
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace

Status LogFileWriter::write_all(std::string_view bytes) const {
  if (bytes.empty()) return {};
  for (;;) {
    const int error = append_once(data_dir_, bytes);
    if (error == 0) return {};
    if (error != EINTR) return Error(fmt::format("запись в журнал не удалась: {}", std::strerror(error)));
  }
}

void rotate_log_file(const std::filesystem::path& data_dir) {
  std::error_code ec;
  const auto path = log_file_path(data_dir);
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size <= kLogRotateAbove) return;
  std::filesystem::rename(path, logs_dir(data_dir) / "wrenpost.log.old", ec);
}

}  // namespace wrenpost::shell
