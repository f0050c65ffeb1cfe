/*
 * Chooses the filter in force, then registers two sinks that each format a record for themselves.
 * The sinks share only the colour choice, copied into both, so each stamps its own time and the
 * same record may differ slightly between the outputs. A filter value is returned only once
 * log::set_filter has accepted it.
 */
#include "logging/log_setup.h"

#include <chrono>
#include <cstdio>

#include "logging/log_file.h"
#include "logging/log_line.h"
#include "util/log.h"
#include "util/unicode.h"

namespace wrenpost::shell {

std::string apply_log_filter(const std::optional<std::string>& variable) {
  if (variable && util::is_valid_utf8(*variable) && log::set_filter(*variable)) return *variable;
  log::set_filter(log::kDefaultFilter);
  return std::string(log::kDefaultFilter);
}

bool log_colour_wanted(const std::optional<std::string>& no_color) {
  return !no_color || no_color->empty() || !util::is_valid_utf8(*no_color);
}

void install_log_outputs(const std::filesystem::path& data_dir, bool colour) {
  log::add_sink([colour](const log::Record& record) {
    const std::string line = format_log_line(record, std::chrono::system_clock::now(), colour);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  log::add_sink([writer = LogFileWriter(data_dir), colour](const log::Record& record) {
    const std::string line = format_log_line(record, std::chrono::system_clock::now(), colour);
    // The failure goes straight to standard error: reported through the log, it would come back to
    // this very sink.
    if (auto written = writer.write_all(line); !written)
      std::fprintf(stderr, "WrenPost: запись журнала потеряна: %s\n", written.error().display().c_str());
  });
}

std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (const char c : path.string()) {
    // The text a"b\c becomes "a\"b\\c", outer quotes included.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace wrenpost::shell
