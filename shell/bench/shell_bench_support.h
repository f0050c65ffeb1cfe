#pragma once
// What the shell's benchmark programs share: failing fast, a credential store in memory, one
// command called through the dispatcher as the window calls it, the clock and percentiles, and the
// machine's load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records.h"
#include "commands/dispatcher.h"
#include "secret/credentials.h"
#include "ingest/ingest.h"
#include "util/error.h"

namespace wrenpost::shell::bench {

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void fail(const char* what, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.full_text().c_str());
  std::exit(1);
}

inline void need(const Status& s, const char* what) {
  if (!s) fail(what, s.error());
}

template <typename T>
T need(Result<T> r, const char* what) {
  if (!r) fail(what, r.error());
  return std::move(r).value();
}

// The database key lives in memory: a bench needs no desktop keyring. `entries` lets a bench open
// a store it kept from an earlier run.
class MemoryCredentials : public secret::CredentialBackend {
 public:
  MemoryCredentials() = default;
  explicit MemoryCredentials(std::map<std::string, std::string> entries) : entries_(std::move(entries)) {}

  Result<std::optional<std::string>> get(std::string_view user) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(user));
    return it == entries_.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Status set(std::string_view user, std::string_view value) override {
    std::lock_guard lock(mutex_);
    entries_[std::string(user)] = value;
    return {};
  }
  Status remove(std::string_view user) override {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(user));
    return {};
  }
  std::map<std::string, std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

// Letter `i` of account 1 (me@bench.example) from `from`@bench.example, ready for the store's
// ingest: each its own Message-ID, the date moving with `i`, a Russian body, and with
// `attachment` a PDF and a photo.
inline ingest::IngestInput bench_message(int i, const std::string& from, const std::string& subject, bool attachment) {
  ingest::IngestInput in;
  in.account_id = 1;
  in.own_email = "me@bench.example";
  in.folder_role = "inbox";
  mime::ParsedMessage& m = in.message;
  m.message_id = "<m" + std::to_string(i) + "@bench.example>";
  m.subject = subject;
  m.subject_key = subject;
  m.from_name = "Собеседник " + from;
  m.from_email = from + "@bench.example";
  m.to = {api::Address{std::nullopt, "me@bench.example"}};
  char date[32];
  std::snprintf(date, sizeof date, "2025-%02d-%02dT%02d:%02d:%02dZ", 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 59);
  m.date = date;
  m.body_text = "Текст письма номер " + std::to_string(i) + ", в котором есть несколько предложений о деле.";
  if (attachment) {
    m.attachments.push_back({.filename = "отчёт-" + std::to_string(i) + ".pdf", .content_type = "application/pdf",
                             .data = std::string(1024, 'p'), .content_id = std::nullopt});
    m.attachments.push_back({.filename = "фото.jpg", .content_type = "image/jpeg", .data = std::string(512, 'j'),
                             .content_id = std::nullopt});
  }
  in.raw = "From: " + m.from_email + "\r\nSubject: " + subject + "\r\n\r\n" + m.body_text + "\r\n";
  m.raw_hash = std::to_string(i);
  m.size = in.raw.size();
  return in;
}

// One call through the dispatcher, waiting for its answer as the window would; a failed or
// unknown command ends the bench.
inline std::string call(Dispatcher& dispatcher, std::string_view name, std::string_view args) {
  std::promise<std::pair<bool, std::string>> answer;
  auto future = answer.get_future();
  if (!dispatcher.dispatch(name, args, [&](bool ok, std::string text) { answer.set_value({ok, std::move(text)}); })) {
    std::fprintf(stderr, "%.*s is no command\n", static_cast<int>(name.size()), name.data());
    std::exit(1);
  }
  auto [ok, text] = future.get();
  if (!ok) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), text.c_str());
    std::exit(1);
  }
  return text;
}

template <typename F>
double seconds_of(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The value below which the share `q` (0..1) of the samples lies.
inline double percentile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(samples.size()));
  return samples[std::min(samples.size() - 1, at)];
}

inline double median(std::vector<double> samples) { return percentile(std::move(samples), 0.5); }

// The machine's load over 1, 5 and 15 minutes, as uptime prints it: a figure means little without it.
inline std::string load_average() {
  double load[3];
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", load[0], load[1], load[2]);
  return text;
}

}  // namespace wrenpost::shell::bench
