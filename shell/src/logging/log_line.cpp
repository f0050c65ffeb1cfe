/*
 * Builds one text line per log record: UTC time, level, target, message, then name=value fields.
 * Text from the record is escaped before it is added, so the closing newline is the only one and
 * control characters in a message cannot act on a terminal; the colour codes are added around the
 * escaped text.
 */
#include "logging/log_line.h"

#include <ctime>

#include <fmt/format.h>

namespace wrenpost::shell {

namespace {

// Labels are padded to five characters so that the columns after them line up.
std::string_view level_label(log::Level level) {
  switch (level) {
    case log::Level::error: return "ERROR";
    case log::Level::warn: return " WARN";
    case log::Level::info: return " INFO";
    case log::Level::debug: return "DEBUG";
  }
  return "?????";
}

std::string_view level_colour(log::Level level) {
  switch (level) {
    case log::Level::error: return "\x1b[31m";
    case log::Level::warn: return "\x1b[33m";
    case log::Level::info: return "\x1b[32m";
    case log::Level::debug: return "\x1b[34m";
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

std::string time_stamp(std::chrono::system_clock::time_point when) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  // gmtime_r fills the caller's own struct, so threads formatting at once do not share a buffer.
  // 1'500'000 microseconds gives 1970-01-01T00:00:01.500000Z.
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, micros % 1'000'000);
}

}  // namespace

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      // Doubling the backslash keeps a real newline (\n) distinct from a typed backslash and n
      // (\\n).
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\x1b': out += "\\e"; break;
      default:
        // Compared as unsigned, because bytes from 0x80 up could be negative as char; they pass
        // unchanged, which keeps UTF-8 text readable. Byte 0x01 becomes \x01.
        if (byte < 0x20 || byte == 0x7f) out += fmt::format("\\x{:02x}", byte);
        else out.push_back(c);
    }
  }
  return out;
}

std::string format_log_line(const log::Record& record, std::chrono::system_clock::time_point when, bool colour) {
  std::string line;
  const auto paint = [&](std::string_view style, std::string_view text) {
    if (colour) line += style;
    line += text;
    if (colour) line += kReset;
  };
  paint(kDim, time_stamp(when));
  line += ' ';
  paint(level_colour(record.level), level_label(record.level));
  line += ' ';
  paint(kDim, escape_log_text(record.target) + ":");
  line += ' ';
  line += escape_log_text(record.message);
  for (const auto& field : record.fields) {
    line += ' ';
    paint(kItalic, escape_log_text(field.name));
    paint(kDim, "=");
    line += escape_log_text(field.value);
  }
  line += '\n';
  return line;
}

}  // namespace wrenpost::shell
