#pragma once
// Where the program keeps its data, and the folder tree inside it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/error.h"

namespace wrenpost::secret {

// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The data folder, first rule that applies: WRENPOST_DATA_DIR (valid UTF-8, not blank; used as
// given, spaces included), then `data` inside the portable base, then APPDATA/WrenPost, then
// $XDG_DATA_HOME/WrenPost (both only when absolute), then ~/.local/share/WrenPost. Never the current
// folder: with no home at all the result is empty and ensure_data_dirs refuses it.
std::filesystem::path data_dir(const std::optional<std::filesystem::path>& portable_base);
std::filesystem::path data_dir(const std::optional<std::filesystem::path>& portable_base, const EnvLookup& env);

// Creates the data folder (0700, with missing parents) and its blobs, attachments, logs and tmp
// (0700); any of them, and secrets.bin, found open to others is made the user's alone.
Status ensure_data_dirs(const std::filesystem::path& data_dir);

}  // namespace wrenpost::secret
