#pragma once
// Logging as the program sets it up at start: the filter from WRENPOST_LOG (or the default), and
// two outputs, standard output and the log file, coloured unless NO_COLOR is set to non-empty text.
#include <filesystem>
#include <optional>
#include <string>

namespace wrenpost::shell {

inline constexpr const char* kLogFilterVariable = "WRENPOST_LOG";

// Sets the filter from the variable's value when it is valid UTF-8 and every directive of it
// parses ("target=level" or a bare level, comma-separated); otherwise, one bad directive being
// enough, the whole default filter "wrenpost=info,wrenpost_core=info". Returns the filter in force.
std::string apply_log_filter(const std::optional<std::string>& variable);

// Colour stays on unless NO_COLOR holds a non-empty value that is valid UTF-8 text.
bool log_colour_wanted(const std::optional<std::string>& no_color);

// Adds the standard-output and log-file outputs. A record that cannot be written to the file is
// dropped with one line on standard error; later records are tried afresh.
void install_log_outputs(const std::filesystem::path& data_dir, bool colour);

// A path as the "dir" field shows it: quoted, with backslashes and quotes escaped.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace wrenpost::shell
