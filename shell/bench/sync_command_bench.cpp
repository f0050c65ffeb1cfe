// What the command layer adds to a synchronisation: sync_all through the dispatcher, with every
// progress item sent to the window as a "sync-progress" event, against the core's own run of the
// same account (the same options, no progress), both pulling the same generated mailbox from the
// test Dovecot into a fresh data folder. Runs alternate (each round in the other order than the one
// before), and the medians of the rounds count; each round prints the machine's load.
// Goal: the command at most 5% over the core's run, in time and in CPU.
//
//   sync_command_bench [--count N] [--seed S] [--rounds R]
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <algorithm>
#include <vector>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "api/core.h"
#include "api/network.h"
#include "app/shell_context.h"
#include "shell_bench_support.h"
#include "test_dovecot.h"
#include "testenv/bench_goal.h"

namespace {

using namespace wrenpost;
namespace fs = std::filesystem;
using wrenpost::bench::die;
using wrenpost::bench::Server;

constexpr double kGoal = 1.05;

// A window that takes each event as the real one does (a copy handed to another thread's queue)
// and counts them.
class CountingHost : public shell::DesktopHost {
 public:
  void emit_event(std::string name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (name == "sync-progress") ++progress_;
    last_ = std::move(payload_json);
  }
  void show_main_window() override {}
  void quit(int) override {}
  void pick_save_path(std::string, std::function<void(std::optional<fs::path>)> done) override { done(std::nullopt); }
  Status open_uri(const std::string&) override { return {}; }
  Status notify(const std::string&, const std::string&) override { return {}; }

  int progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  mutable std::mutex mutex_;
  int progress_ = 0;
  std::string last_;
};

// A fresh data folder with the core open on it; removed when the run is done.
struct Folder {
  fs::path dir;
  std::shared_ptr<const api::Core> core;

  explicit Folder(const Server& server) {
    char pattern[] = "/tmp/wrenpost-sync-command.XXXXXX";
    if (!mkdtemp(pattern)) die("mkdtemp failed");
    dir = pattern;
    wrenpost::bench::g_data_dir = dir.string();
    api::CoreOptions options;
    options.credentials = std::make_shared<shell::bench::MemoryCredentials>();
    options.trust = {server.ca_pem};
    auto opened = api::Core::open(dir, options);
    if (!opened) die("Core::open: " + opened.error().full_text());
    core = std::move(opened).value();
  }
  ~Folder() {
    core.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    wrenpost::bench::g_data_dir.clear();
  }

  std::int64_t add_account(const Server& server) const {
    api::AccountConfig config{"Алиса Петрова", wrenpost::bench::kOwnAddress, "Алиса Петрова", "custom",
                              {"localhost", server.tls_port, api::Security::tls, wrenpost::bench::kServerUser},
                              {"localhost", 465, api::Security::tls, wrenpost::bench::kServerUser}};
    auto id = core->create_account(config);
    if (!id) die("account: " + id.error().full_text());
    Status secret = core->secrets().set(*id, "imap", wrenpost::bench::kServerPassword);
    if (!secret) die("password: " + secret.error().full_text());
    return *id;
  }
};

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  std::uint64_t messages = 0;
  int events = 0;
  long switches = 0;  // context switches of every thread
};

long context_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

std::uint64_t stored_messages(const api::Core& core) {
  return static_cast<std::uint64_t>(core.storage_stats().messages);
}

// sync_all through the door as the window calls it; a failure ends the bench with the server stopped.
void call_sync_all(shell::Dispatcher& dispatcher, std::uint32_t limit) {
  std::promise<std::pair<bool, std::string>> answer;
  auto future = answer.get_future();
  dispatcher.dispatch("sync_all", R"({"limit":)" + std::to_string(limit) + "}",
                      [&](bool ok, std::string text) { answer.set_value({ok, std::move(text)}); });
  auto [ok, text] = future.get();
  if (!ok) die("sync_all: " + text);
}

api::SyncOptions options_of(std::uint32_t limit) {
  api::SyncOptions options;
  options.limit = limit;
  options.fetch_bodies = true;
  return options;
}

// The core's own run: the account's synchronisation on an io_context of this thread.
Run core_run(const Server& server, std::uint32_t limit) {
  Folder folder(server);
  const std::int64_t account = folder.add_account(server);
  wrenpost::bench::settle_disk();
  asio::io_context io;
  std::optional<Result<api::SyncStats>> outcome;
  Run run;
  const double cpu = wrenpost::bench::process_cpu_seconds();
  const long switches = context_switches();
  run.seconds = shell::bench::seconds_of([&] {
    auto work = [&]() -> asio::awaitable<void> {
      outcome.emplace(co_await api::sync_account(folder.core, options_of(limit), account, nullptr));
    };
    asio::co_spawn(io, work(), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
  });
  run.cpu_seconds = wrenpost::bench::process_cpu_seconds() - cpu;
  run.switches = context_switches() - switches;
  if (!outcome || !*outcome) die("sync: " + (outcome ? (*outcome).error().full_text() : std::string("no result")));
  run.messages = stored_messages(*folder.core);
  return run;
}

// The command: sync_all through the dispatcher, its progress going to the window as events.
Run command_run(const Server& server, std::uint32_t limit) {
  Folder folder(server);
  shell::ShellContext context(folder.dir, {}, folder.core);
  auto host = std::make_shared<CountingHost>();
  context.install_host(host);  // before the account exists: no IDLE watcher joins the run
  folder.add_account(server);
  wrenpost::bench::settle_disk();
  Run run;
  const double cpu = wrenpost::bench::process_cpu_seconds();
  const long switches = context_switches();
  run.seconds = shell::bench::seconds_of([&] { call_sync_all(context.dispatcher(), limit); });
  run.cpu_seconds = wrenpost::bench::process_cpu_seconds() - cpu;
  run.switches = context_switches() - switches;
  run.messages = stored_messages(*folder.core);
  run.events = host->progress();
  return run;
}

int run_bench(int argc, char** argv) {
  int count = 10000;
  int seed = 20240205;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (arg == "--seed" && i + 1 < argc) seed = std::atoi(argv[++i]);
    else if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else die("usage: sync_command_bench [--count N] [--seed S] [--rounds R]");
  }
  if (count <= 0 || rounds <= 0) die("--count and --rounds must be positive");
  const auto limit = static_cast<std::uint32_t>(count) + 1000;

  Server server;
  wrenpost::bench::fill_mailbox(server, count, seed);
  std::vector<double> core_seconds, core_cpu, core_switches, command_seconds, command_cpu, command_switches;
  for (int round = 0; round < rounds; ++round) {
    // Each side goes first every other round: the one that runs second finds warmer caches.
    Run ours, command;
    if (round % 2 == 0) {
      ours = core_run(server, limit);
      command = command_run(server, limit);
    } else {
      command = command_run(server, limit);
      ours = core_run(server, limit);
    }
    std::printf("round %d (load %s): core %.2f s (%.2f s CPU, %ld context switches, %llu messages), sync_all "
                "%.2f s (%.2f s CPU, %ld context switches, %llu messages, %d progress events)\n",
                round + 1, shell::bench::load_average().c_str(), ours.seconds, ours.cpu_seconds, ours.switches,
                static_cast<unsigned long long>(ours.messages), command.seconds, command.cpu_seconds,
                command.switches, static_cast<unsigned long long>(command.messages), command.events);
    std::fflush(stdout);
    if (ours.messages != static_cast<std::uint64_t>(count) || command.messages != ours.messages)
      die("not every message was stored");
    if (command.events < 3) die("sync_all sent no progress events");
    core_seconds.push_back(ours.seconds);
    core_cpu.push_back(ours.cpu_seconds);
    command_seconds.push_back(command.seconds);
    command_cpu.push_back(command.cpu_seconds);
    core_switches.push_back(static_cast<double>(ours.switches));
    command_switches.push_back(static_cast<double>(command.switches));
  }
  server.stop();
  using shell::bench::median;
  const double ratio = median(command_seconds) / median(core_seconds);
  const double cpu_ratio = median(command_cpu) / median(core_cpu);
  std::printf("sync_all of %d messages through the dispatcher, medians of %d rounds: %.2f s against the core's "
              "%.2f s: ratio %.3f (goal <= %.2f: %s); CPU %.2f s against %.2f s: ratio %.3f (goal <= %.2f: %s); "
              "%.0f context switches against %.0f\n",
              count, rounds, median(command_seconds), median(core_seconds), ratio, kGoal,
              ratio <= kGoal ? "met" : "MISSED", median(command_cpu), median(core_cpu), cpu_ratio, kGoal,
              cpu_ratio <= kGoal ? "met" : "MISSED", median(command_switches), median(core_switches));
  testenv::print_goal("sync_command_bench", "sync_all door/core time", ratio, "<=", kGoal);
  testenv::print_goal("sync_command_bench", "sync_all door/core CPU", cpu_ratio, "<=", kGoal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_bench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync_command_bench: %s\n", e.what());
    return 1;
  }
}
