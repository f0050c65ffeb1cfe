#pragma once
// What lies at the database path: nothing, a plain SQLite file, or something else (an encrypted
// database, whose first bytes are a random salt, or a damaged file).
#include <filesystem>

#include "util/error.h"

namespace wrenpost::secret {

enum class DatabaseFile { absent, empty, plain, encrypted };

inline std::filesystem::path database_path(const std::filesystem::path& data_dir) {
  return data_dir / "wrenpost.db";
}

// Reads the first 16 bytes: "SQLite format 3" and a zero byte mean plain; a non-empty file without
// them counts as encrypted. Failing to open or read an existing file is an error.
Result<DatabaseFile> classify_database_file(const std::filesystem::path& path);

}  // namespace wrenpost::secret
