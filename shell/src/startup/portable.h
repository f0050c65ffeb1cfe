#pragma once
// Portable mode: an entry named `portable` or `data` beside the executable makes its folder the
// base of the data folder.
#include <filesystem>
#include <optional>

namespace wrenpost::shell {

// The folder holding the running executable; none when it cannot be read.
std::optional<std::filesystem::path> executable_dir();

// `exe_dir` when it holds an entry (file, folder, even a dangling link) named `portable` or
// `data`; none otherwise. Nothing is read from the entry.
std::optional<std::filesystem::path> portable_base(const std::optional<std::filesystem::path>& exe_dir);

}  // namespace wrenpost::shell
