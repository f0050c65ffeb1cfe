#pragma once
// Structured logging for the core: a level, a target ("wrenpost_core::<module>"), a message and
// named fields. The core only emits; outputs (console, log file) are sinks installed by the shell,
// tests install a capturing sink.
#include <concepts>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wrenpost::log {

enum class Level { error = 0, warn = 1, info = 2, debug = 3 };

std::string_view level_name(Level level);

struct Field {
  std::string name;
  std::string value;

  Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Field(std::string n, const char* v) : name(std::move(n)), value(v ? v : "") {}
  Field(std::string n, std::string_view v) : name(std::move(n)), value(v) {}
  template <std::integral I>
  Field(std::string n, I v) : name(std::move(n)), value(std::to_string(v)) {}
};

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

using Sink = std::function<void(const Record&)>;

// Adds a sink; returns its handle for remove_sink.
int add_sink(Sink sink);
void remove_sink(int handle);

// Filter in the form "wrenpost=info,wrenpost_core=info": each entry a target prefix and the most
// verbose level it lets through; the longest matching prefix wins; a bare level sets the default.
// Targets matching no entry are dropped. Returns false (and keeps the old filter) on a bad text.
bool set_filter(std::string_view filter_text);
inline constexpr std::string_view kDefaultFilter = "wrenpost=info,wrenpost_core=info";
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::debug, target, message, fields);
}

// Collects every record emitted while it lives (whatever the filter says). For tests.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  // Every record as one line: "LEVEL target message name=value ...".
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  int handle_;
};

// One record formatted as a single line (without time stamp), as the console and file sinks print it.
std::string format_line(const Record& record);

}  // namespace wrenpost::log
