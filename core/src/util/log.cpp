/*
 * Routes log records from emit to the installed sinks through one process-wide registry, whose
 * mutex guards the sinks, the filter and the default level. emit picks the receivers under the
 * lock and calls them after releasing it. Ordinary sinks get what the filter passes, while
 * CaptureSink registers as unfiltered and gets the rest too.
 */
#include "util/log.h"

#include <algorithm>
#include <map>
#include <optional>

namespace wrenpost::log {
namespace {

struct FilterEntry {
  std::string prefix;
  Level level;
};

struct Registry {
  std::mutex mutex;
  std::map<int, std::pair<Sink, bool>> sinks;  // bool: receives records the filter drops
  int next_handle = 1;
  std::vector<FilterEntry> filter;
  std::optional<Level> default_level;
  // Number of unfiltered sinks, kept in step by adding and removing, so emit can drop a filtered
  // record without walking the sinks.
  int capture_count = 0;
};

Registry& registry() {
  // Never deleted, so code that logs from static destructors at exit still finds it.
  static Registry* instance = [] {
    auto* r = new Registry;
    r->filter = {{"wrenpost", Level::info}, {"wrenpost_core", Level::info}};
    return r;
  }();
  return *instance;
}

std::optional<Level> parse_level(std::string_view text) {
  if (text == "error") return Level::error;
  if (text == "warn") return Level::warn;
  if (text == "info") return Level::info;
  // There is no level finer than debug, so "trace" is accepted as the same.
  if (text == "debug" || text == "trace") return Level::debug;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A target matches a prefix when it equals it or continues with "::".
bool target_matches(std::string_view target, std::string_view prefix) {
  if (target.substr(0, prefix.size()) != prefix) return false;
  // The "::" test keeps "wrenpost" from matching "wrenpost_core", where the next two characters
  // are "_c"; hence the two default entries.
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// The caller must hold the registry's mutex.
bool enabled_locked(const Registry& r, Level level, std::string_view target) {
  const FilterEntry* best = nullptr;
  for (const auto& entry : r.filter) {
    // With "wrenpost=info,wrenpost::log=debug", a debug record for "wrenpost::log" passes (3 <= 3)
    // and one for "wrenpost::util" does not (3 <= 2 fails). Of two entries with the same prefix,
    // the first counts.
    if (target_matches(target, entry.prefix) && (!best || entry.prefix.size() > best->prefix.size()))
      best = &entry;
  }
  if (best) return level <= best->level;
  return r.default_level && level <= *r.default_level;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
  }
  return "INFO";
}

namespace {
int add_sink_with(Sink sink, bool unfiltered) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  int handle = r.next_handle++;
  r.sinks.emplace(handle, std::make_pair(std::move(sink), unfiltered));
  if (unfiltered) ++r.capture_count;
  return handle;
}
}  // namespace

int add_sink(Sink sink) { return add_sink_with(std::move(sink), false); }

void remove_sink(int handle) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sinks.find(handle);
  // An unknown or already removed handle is ignored.
  if (it == r.sinks.end()) return;
  if (it->second.second) --r.capture_count;
  r.sinks.erase(it);
}

bool set_filter(std::string_view filter_text) {
  // Parsed into locals first, so a bad item returns before the active filter is touched. An empty
  // text is valid and leaves no entries and no default, which drops everything for ordinary sinks.
  std::vector<FilterEntry> entries;
  std::optional<Level> default_level;
  while (!filter_text.empty()) {
    auto comma = filter_text.find(',');
    auto item = trim(filter_text.substr(0, comma));
    filter_text = comma == std::string_view::npos ? std::string_view{} : filter_text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) return false;
      // The last bare level wins.
      default_level = level;
      continue;
    }
    auto level = parse_level(trim(item.substr(eq + 1)));
    auto prefix = trim(item.substr(0, eq));
    if (!level || prefix.empty()) return false;
    entries.push_back({std::string(prefix), *level});
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = std::move(entries);
  r.default_level = default_level;
  return true;
}

bool enabled(Level level, std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return enabled_locked(r, level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  auto& r = registry();
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(r.mutex);
    if (r.sinks.empty()) return;
    bool pass_filter = enabled_locked(r, level, target);
    // Leaves before any string is copied, so a dropped record costs only the lock and the filter
    // lookup.
    if (!pass_filter && r.capture_count == 0) return;
    sinks.reserve(r.sinks.size());
    for (auto& [handle, entry] : r.sinks)
      if (pass_filter || entry.second) sinks.push_back(entry.first);
  }
  Record record{level, std::string(target), std::string(message), std::vector<Field>(fields)};
  // Called on copies without the lock, because a sink that itself logs or adds a sink would
  // otherwise lock the same mutex twice.
  for (auto& sink : sinks) sink(record);
}

std::string format_line(const Record& record) {
  std::string line;
  line += level_name(record.level);
  line += ' ';
  line += record.target;
  line += ": ";
  line += record.message;
  for (const auto& field : record.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field.value;
  }
  return line;
}

CaptureSink::CaptureSink() {
  // mutex_ and records_ are already constructed here, so records from other threads can arrive
  // before handle_ is set.
  handle_ = add_sink_with(
      [this](const Record& record) {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
      },
      true);
}

CaptureSink::~CaptureSink() { remove_sink(handle_); }

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::string CaptureSink::text() const {
  std::string all;
  // Works on the copy records() returns, so mutex_ is not held while formatting.
  for (const auto& record : records()) {
    all += format_line(record);
    all += '\n';
  }
  return all;
}

}  // namespace wrenpost::log
