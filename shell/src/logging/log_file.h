#pragma once
// The log file in the data folder's `logs`: every record is one append (open, write, close), so
// records from any thread or a second process land whole at the end, and the file may be renamed
// or deleted at any time. Rotation happens once per start, before logging begins.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace wrenpost::shell {

inline constexpr std::uintmax_t kLogRotateAbove = 5'242'880;  // bytes; a file of exactly this size stays

std::filesystem::path logs_dir(const std::filesystem::path& data_dir);
std::filesystem::path log_file_path(const std::filesystem::path& data_dir);

class LogFileWriter {
 public:
  explicit LogFileWriter(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  // Appends one formatted record, creating the folder and the file when missing. An interrupted
  // call is tried again; any other failure is returned.
  Status write_all(std::string_view bytes) const;

 private:
  std::filesystem::path data_dir_;
};

// Renames wrenpost.log to wrenpost.log.old (replacing it) when it is larger than kLogRotateAbove.
// A size that cannot be read or a failed rename leaves everything as it is, silently.
void rotate_log_file(const std::filesystem::path& data_dir);

}  // namespace wrenpost::shell
