#pragma once
// Encoding a command's result as its compact JSON answer: nothing as null, ids and counts as
// numbers, texts as strings, records and lists through the record writers.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "api/json.h"
#include "api/records.h"

namespace wrenpost::shell {

// The answer of every command whose behaviour is not built yet.
inline constexpr std::string_view kNotImplemented = "команда ещё не реализована";
inline Answer not_implemented() { return Error(std::string(kNotImplemented)); }

inline std::string null_answer() { return "null"; }
inline std::string id_answer(std::int64_t id) { return std::to_string(id); }
inline std::string count_answer(std::uint64_t count) { return std::to_string(count); }
inline std::string text_answer(std::string_view text) {
  std::string out;
  api::json::append_string(out, text);
  return out;
}
inline std::string optional_text_answer(const std::optional<std::string>& text) {
  return text ? text_answer(*text) : null_answer();
}

// One record: `write(writer, value)` writes the object.
template <typename T, typename Write>
std::string record_answer(const T& value, Write write) {
  api::json::Writer w;
  write(w, value);
  return w.take();
}

// An optional record: null when absent.
template <typename T, typename Write>
std::string optional_record_answer(const std::optional<T>& value, Write write) {
  return value ? record_answer(*value, write) : null_answer();
}

inline constexpr std::size_t kMaxListReserve = std::size_t{1} << 20;

// A list in the order given. The first element's length times the count, with an eighth to
// spare, sizes the answer at once (a list's elements are much alike; growing by doubling copied
// it again and again), up to 1 MiB: a long letter first must not reserve as much for 200 more.
template <typename List, typename Write>
std::string list_answer(const List& items, Write write) {
  api::json::Writer w;
  w.begin_array();
  bool first = true;
  for (const auto& item : items) {
    write(w, item);
    if (first) w.reserve(std::min(w.size() * std::size(items) / 8 * 9 + 64, kMaxListReserve));
    first = false;
  }
  w.end_array();
  return w.take();
}

}  // namespace wrenpost::shell
