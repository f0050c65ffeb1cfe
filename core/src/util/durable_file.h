#pragma once
// Whole-file reads and crash-safe whole-file writes (temporary file, fsync, rename, fsync of the
// folder), so that a reader sees either the old content or the new one, never a torn file.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace wrenpost::util {

// The I/O error of a failed system call: "<what> <path>: <strerror>", of kind io; a full disk or
// quota (ENOSPC, EDQUOT) is of kind no_space and says so in the interface's language.
Error io_error(std::string_view what, const std::filesystem::path& path, int err);

// The text of every no_space error shown to the user.
inline constexpr std::string_view kNoSpaceText = "недостаточно места на диске";

// The whole file; a missing file is an error like any other.
Result<std::string> read_whole_file(const std::filesystem::path& path);
// The whole file, or none when it does not exist; every other failure is an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Writes `bytes` to `temp` (created or truncated with `mode`, mode forced even when the file existed),
// flushes it to the disk, renames it over `target` and syncs the folder. On failure `target` is
// unchanged; a failed rename leaves `temp` behind.
Status write_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes, mode_t mode);

// Flushes a folder's entries (after a rename or link inside it).
Status sync_folder(const std::filesystem::path& folder);

// Flushes every file and folder of the file system that holds `path` in one go: one journal commit
// and one disk flush instead of one per file, for writers that have many new files at once.
Status sync_file_system(const std::filesystem::path& path);

// Flushes one existing file's contents.
Status sync_file(const std::filesystem::path& file);

// Narrows the mode of an existing file or folder to `mode` (0600, 0700) when it grants more, so
// that what an older version made readable to others becomes the user's alone. A missing path is
// no error.
Status make_private(const std::filesystem::path& path, mode_t mode);

}  // namespace wrenpost::util
