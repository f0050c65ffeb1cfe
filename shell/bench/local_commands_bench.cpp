// The chat list and a conversation over a large store: list_chats and list_messages answered
// through the dispatcher (JSON in and out, on the command thread) over 10,000 chats and 100,000
// messages, each beside the same core call made directly in the same run. Goal: p95 of the
// dispatched call under 10 ms.
//
// The store is filled through the core's ingest (chat assignment, counters, contacts, search
// entries), its blob files written once and shared by every letter. The filled store is kept in
// the build folder (`cache/`) and reused by later runs; pass --refill to make it again.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "api/core.h"
#include "app/shell_context.h"
#include "shell_bench_support.h"
#include "ingest/ingest.h"
#include "testenv/bench_goal.h"

namespace {

using namespace wrenpost;
using shell::bench::bench_message;
using shell::bench::call;
using shell::bench::MemoryCredentials;
using shell::bench::need;
using shell::bench::percentile;
using shell::bench::seconds_of;
namespace fs = std::filesystem;

constexpr int kChats = 10'000;
constexpr int kMessages = 100'000;
constexpr int kThreadMessages = 10'000;  // one long conversation; the rest spread over the other chats
constexpr int kRounds = 200;
constexpr double kGoalMs = 10.0;
// Changes whenever the fill below changes, so a kept store of another make is filled again.
constexpr const char* kFillVersion = "10000 chats, 100000 messages, fill 1";

const fs::path kCache = fs::path(WRENPOST_BENCH_CACHE_DIR) / "local-commands-store";

// The blobs every letter shares: written once, named in each letter's ingest.
ingest::StoredBlobs shared_blobs(const api::Core& core, bool attachments) {
  auto put = [&](const std::string& plain) {
    return ingest::StoredBlobs::Blob{need(core.blobs().put(plain), "blob"), static_cast<std::int64_t>(plain.size())};
  };
  ingest::StoredBlobs blobs;
  blobs.raw = put("From: peer@bench.example\r\nSubject: bench\r\n\r\nТекст письма.\r\n");
  if (attachments) blobs.attachments = {put(std::string(1024, 'p')), put(std::string(512, 'j'))};
  return blobs;
}

void fill(const api::Core& core) {
  const ingest::StoredBlobs plain = shared_blobs(core, false);
  const ingest::StoredBlobs with_files = shared_blobs(core, true);
  std::vector<ingest::IngestInput> batch;
  auto flush = [&] {
    for (auto& r : ingest::ingest_batch(core.store(), core.blobs(), batch)) need(std::move(r), "ingest");
    batch.clear();
  };
  const auto start = shell::bench::Clock::now();
  for (int i = 0; i < kMessages; ++i) {
    // Every tenth letter belongs to the long conversation, one in ten of those with two files.
    const bool thread = i % 10 == 0;
    const bool files = thread && i % 100 == 0;
    const int peer = i % (kChats - 1);
    ingest::IngestInput in = thread ? bench_message(i, "thread", "Большой разговор", files)
                                   : bench_message(i, "peer" + std::to_string(peer), "Тема " + std::to_string(peer), false);
    in.stored_blobs = files ? with_files : plain;
    in.raw.clear();
    for (auto& a : in.message.attachments) a.data.clear();
    batch.push_back(std::move(in));
    if (batch.size() == 1000) flush();
    if ((i + 1) % 20'000 == 0) {
      std::printf("  filled %d of %d messages (%.0f s)\n", i + 1, kMessages,
                  std::chrono::duration<double>(shell::bench::Clock::now() - start).count());
      std::fflush(stdout);
    }
  }
  flush();
}

// The credential entries (the database key) beside the kept store, readable by the owner only.
void save_entries(const std::map<std::string, std::string>& entries) {
  std::ofstream out(kCache / "credentials", std::ios::trunc);
  for (const auto& [user, value] : entries) out << user << '\t' << value << '\n';
  out.close();
  ::chmod((kCache / "credentials").c_str(), 0600);
  std::ofstream(kCache / "filled") << kFillVersion;
}

std::optional<std::map<std::string, std::string>> kept_entries() {
  std::ifstream marker(kCache / "filled");
  std::string version;
  if (!marker || !std::getline(marker, version) || version != kFillVersion) return std::nullopt;
  std::map<std::string, std::string> entries;
  std::ifstream in(kCache / "credentials");
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) entries[line.substr(0, tab)] = line.substr(tab + 1);
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

std::shared_ptr<const api::Core> open_filled_store(bool refill) {
  if (!refill) {
    if (auto entries = kept_entries()) {
      api::CoreOptions options;
      options.credentials = std::make_shared<MemoryCredentials>(*entries);
      auto core = api::Core::open(kCache / "data", options);
      if (core) {
        auto chats = (*core)->list_chats(std::nullopt, true, -1, 0);
        if (chats && chats->size() == kChats) {
          std::printf("using the store kept in %s\n", kCache.c_str());
          return *core;
        }
      }
      std::printf("the kept store does not open as filled: filling it again\n");
    }
  }
  fs::remove_all(kCache);
  fs::create_directories(kCache);
  auto credentials = std::make_shared<MemoryCredentials>();
  api::CoreOptions options;
  options.credentials = credentials;
  auto core = need(api::Core::open(kCache / "data", options), "open");
  need(core->create_account({"Я", "me@bench.example", "Я", "custom",
                             {"imap.bench.example", 993, api::Security::tls, "me"},
                             {"smtp.bench.example", 465, api::Security::tls, "me"}}),
       "account");
  std::printf("filling %d chats with %d messages through the ingest\n", kChats, kMessages);
  std::fflush(stdout);
  const double filled = seconds_of([&] { fill(*core); });
  std::printf("filled in %.1f s; kept in %s for the next run\n", filled, kCache.c_str());
  save_entries(credentials->entries());
  return core;
}

struct Latency {
  double direct_p50, direct_p95, dispatched_p50, dispatched_p95;
};

template <typename Direct>
Latency measure(shell::Dispatcher& dispatcher, std::string_view name, const std::string& args, Direct direct) {
  std::vector<double> d, s;
  for (int i = 0; i < 10; ++i) {  // warm the page cache and the allocator
    direct();
    call(dispatcher, name, args);
  }
  for (int i = 0; i < kRounds; ++i) {  // interleaved, so load on the machine hits both alike
    d.push_back(seconds_of(direct) * 1e3);
    s.push_back(seconds_of([&] { call(dispatcher, name, args); }) * 1e3);
  }
  return {percentile(d, 0.5), percentile(d, 0.95), percentile(s, 0.5), percentile(s, 0.95)};
}

void report(const char* what, const Latency& l) {
  const bool met = l.dispatched_p95 < kGoalMs;
  std::printf("%s: through the dispatcher p50 %.2f ms, p95 %.2f ms (goal p95 < %.0f ms: %s); "
              "direct core call p50 %.2f ms, p95 %.2f ms; p95 ratio %.2f\n",
              what, l.dispatched_p50, l.dispatched_p95, kGoalMs, met ? "met" : "MISSED", l.direct_p50, l.direct_p95,
              l.dispatched_p95 / l.direct_p95);
  testenv::print_goal("local_commands_bench", std::string(what) + " p95 ms", l.dispatched_p95, "<=", kGoalMs);
}

}  // namespace

int main(int argc, char** argv) {
  const bool refill = argc > 1 && std::string_view(argv[1]) == "--refill";
  auto core = open_filled_store(refill);

  auto chats = need(core->list_chats(std::nullopt, true, -1, 0), "chats");
  std::int64_t thread = 0;
  for (const auto& c : chats)
    if (c.message_count == kThreadMessages) thread = c.id;
  if (chats.size() != kChats || thread == 0) {
    std::fprintf(stderr, "the store holds %zu chats and no chat of %d messages\n", chats.size(), kThreadMessages);
    return 1;
  }
  // An older page starts before a letter half-way through the long conversation.
  const std::string middle = need(core->list_messages(thread, kThreadMessages / 2, std::nullopt), "middle").front().date;

  shell::ShellContext context(kCache / "data", {}, core);
  shell::Dispatcher& door = context.dispatcher();
  auto chats_args = [](int offset) {
    return R"({"accountId":null,"includeArchived":false,"limit":200,"offset":)" + std::to_string(offset) + "}";
  };
  const std::string newest_args = R"({"chatId":)" + std::to_string(thread) + R"(,"limit":200,"before":null})";
  const std::string older_args =
      R"({"chatId":)" + std::to_string(thread) + R"(,"limit":100,"before":")" + middle + R"("})";

  report("list_chats, first 200 of 10,000", measure(door, "list_chats", chats_args(0), [&] {
                  need(core->list_chats(std::nullopt, false, 200, 0), "list_chats");
                }));
  report("list_chats, 200 from offset 9,800", measure(door, "list_chats", chats_args(9'800), [&] {
                  need(core->list_chats(std::nullopt, false, 200, 9'800), "list_chats");
                }));
  report("list_messages, newest 200 of a 10,000-letter chat", measure(door, "list_messages", newest_args, [&] {
                  need(core->list_messages(thread, 200, std::nullopt), "list_messages");
                }));
  report("list_messages, 100 older from its middle", measure(door, "list_messages", older_args, [&] {
                  need(core->list_messages(thread, 100, middle), "list_messages");
                }));
  return 0;
}
