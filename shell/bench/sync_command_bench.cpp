// What the command layer adds to a synchronisation: sync_all through the dispatcher, with every
// progress item sent to the window as a "sync-progress" event, against the core's own run of the
// same account (the same options, no progress), both pulling the same generated mailbox from the
// test Dovecot into a fresh data folder. Runs alternate, two of each; the faster of each counts.
// Goal: the command at most 5% slower than the core's run.
//
//   sync_command_bench [--count N] [--seed S]
#include <cstdio>
#include <cstdlib>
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
};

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
  run.seconds = shell::bench::seconds_of([&] { call_sync_all(context.dispatcher(), limit); });
  run.cpu_seconds = wrenpost::bench::process_cpu_seconds() - cpu;
  run.messages = stored_messages(*folder.core);
  run.events = host->progress();
  return run;
}

int run_bench(int argc, char** argv) {
  int count = 10000;
  int seed = 20240205;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (arg == "--seed" && i + 1 < argc) seed = std::atoi(argv[++i]);
    else die("usage: sync_command_bench [--count N] [--seed S]");
  }
  if (count <= 0) die("--count must be positive");
  const auto limit = static_cast<std::uint32_t>(count) + 1000;

  Server server;
  wrenpost::bench::fill_mailbox(server, count, seed);
  Run core_best, command_best;
  for (int round = 0; round < 2; ++round) {
    const Run ours = core_run(server, limit);
    const Run command = command_run(server, limit);
    std::printf("round %d: core %.2f s (%.1f s CPU, %llu messages), sync_all %.2f s (%.1f s CPU, %llu messages, "
                "%d progress events)\n",
                round + 1, ours.seconds, ours.cpu_seconds, static_cast<unsigned long long>(ours.messages),
                command.seconds, command.cpu_seconds, static_cast<unsigned long long>(command.messages),
                command.events);
    std::fflush(stdout);
    if (ours.messages != static_cast<std::uint64_t>(count) || command.messages != ours.messages)
      die("not every message was stored");
    if (command.events < 3) die("sync_all sent no progress events");
    if (round == 0 || ours.seconds < core_best.seconds) core_best = ours;
    if (round == 0 || command.seconds < command_best.seconds) command_best = command;
  }
  server.stop();
  const double ratio = command_best.seconds / core_best.seconds;
  std::printf("sync_all of %d messages through the dispatcher: %.2f s against the core's %.2f s: ratio %.3f "
              "(goal <= %.2f: %s); CPU %.1f s against %.1f s: ratio %.3f\n",
              count, command_best.seconds, core_best.seconds, ratio, kGoal, ratio <= kGoal ? "met" : "MISSED",
              command_best.cpu_seconds, core_best.cpu_seconds, command_best.cpu_seconds / core_best.cpu_seconds);
  testenv::print_goal("sync_command_bench", "sync_all door/core time", ratio, "<=", kGoal);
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
