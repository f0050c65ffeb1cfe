// End-to-end synchronisation against mbsync.
//
// Starts the project's test Dovecot (testenv/dovecot), fills one mailbox with generated mail
// (tools/mailgen.py: threads, Russian text in three charsets, bulk mail, attachments with a tail of
// large ones), then pulls that mailbox twice over the same implicit-TLS port, trusting the same
// test CA:
//   - mbsync (isync, FSync no) into a Maildir; run before and after ours, the faster run counts;
//   - WrenPost: the account synchronisation the application runs (password login from the
//     secret store, the store's ingest into a fresh encrypted data folder); then once more with
//     the messages dropped after parsing, to show the part of the time the store takes.
// Both are timed from connect to done. Prints messages/s, wall times, their ratio, and the peak
// resident memory of the synchronisation.
//
//   sync_bench [--count N] [--seed S] [--huge H] [--attached A] [--demo]
// --huge adds H letters of 20 MB of HTML among the generated mail, --attached A letters of about
// 34 MB made of a 25 MB attachment in Base64 (the peak RSS goal holds with them).
// --demo leaves the data folder behind, prints its path and the chats the run made.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "bench_support.h"
#include "test_dovecot.h"
#include "api/core.h"
#include "secret/credentials.h"
#include "store/accounts.h"
#include "store/chats.h"
#include "sync/account_sync.h"
#include "api/sync_bridge.h"
#include "testenv/bench_goal.h"

namespace {

using namespace wrenpost;
namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;
using bench::die;
using bench::kOwnAddress;
using bench::kServerPassword;
using bench::kServerUser;
using bench::process_cpu_seconds;
using bench::run_program;
using bench::Server;
using bench::settle_disk;
using bench::g_data_dir;

// Secrets go to the data folder's own 0600 files, as they do on a desktop without a keyring:
// the bench needs no session bus, and a demo folder can be opened again.
class NoKeyring : public secret::CredentialBackend {
 public:
  Result<std::optional<std::string>> get(std::string_view) override { return std::optional<std::string>(); }
  Status set(std::string_view, std::string_view) override { return Error("нет системного хранилища"); }
  Status remove(std::string_view) override { return {}; }
};

// Peak resident memory since the last reset (VmHWM), in MB.
double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double time_mbsync(const Server& server, int round) {
  fs::path base = server.dir() / ("mbsync" + std::to_string(round));
  fs::create_directories(base / "mail");
  fs::path rc = base / "mbsyncrc";
  std::ofstream(rc) << "FSync no\n\n"
                    << "IMAPAccount bench\nHost localhost\nPort " << server.tls_port << "\nUser " << kServerUser
                    << "\nPass " << kServerPassword << "\nSSLType IMAPS\nCertificateFile "
                    << (server.dir() / "ca.pem").string() << "\n\n"
                    << "IMAPStore far\nAccount bench\n\n"
                    << "MaildirStore near\nPath " << (base / "mail").string() << "/\nInbox "
                    << (base / "mail" / "INBOX").string() << "\n\n"
                    << "Channel bench\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Near\nSync Pull\nSyncState *\n";
  settle_disk();
  auto start = Clock::now();
  if (run_program({"mbsync", "-q", "-c", rc.string(), "bench"}) != 0) die("mbsync failed");
  double seconds = seconds_since(start);
  std::error_code ec;
  fs::remove_all(base, ec);
  return seconds;
}

struct OurRun {
  double seconds = 0;
  double peak_mb = 0;
  double cpu_seconds = 0;  // on a busy machine steadier than the wall time
  sync::SyncStats stats;
  std::int64_t account = 0;
  std::shared_ptr<const api::Core> core;
};

// `store` off: the messages are fetched and parsed but dropped instead of stored, which shows
// what the synchronisation costs apart from the store.
OurRun time_wrenpost(const Server& server, const fs::path& data_dir, int count, bool store = true) {
  api::CoreOptions options;
  options.credentials = std::make_shared<NoKeyring>();
  auto core = api::Core::open(data_dir, options);
  if (!core.ok()) die("Core::open: " + core.error().full_text());
  store::AccountConfig config;
  config.display_name = "Алиса Петрова";
  config.email = kOwnAddress;
  config.imap = {.host = "localhost", .port = server.tls_port, .security = net::Security::tls, .username = kServerUser};
  config.smtp = {.host = "localhost", .port = 465, .security = net::Security::tls, .username = kServerUser};
  auto account = store::create_account((*core)->store(), config);
  if (!account.ok()) die("account: " + account.error().full_text());
  Status secret = (*core)->secrets().set(*account, "imap", kServerPassword);
  if (!secret.ok()) die("password: " + secret.error().full_text());

  sync::SyncContext context = api::context_from_core((*core)->state(), (*core)->logins());
  context.trust = {server.ca_pem};
  if (!store) {
    context.blobs = nullptr;  // no blob files either
    context.ingest_batch = [](std::vector<ingest::IngestInput>&& batch) {
      return std::vector<Result<sync::Stored>>(batch.size(), Result<sync::Stored>(sync::Stored::inserted));
    };
  }
  sync::SyncOptions sync_options{.folders = {"INBOX"}, .limit = static_cast<std::uint32_t>(count) + 1000};

  settle_disk();
  reset_peak_rss();
  asio::io_context io;
  std::optional<Result<sync::SyncStats>> outcome;
  auto start = Clock::now();
  const double cpu_start = process_cpu_seconds();
  auto work = [&]() -> asio::awaitable<void> {
    outcome.emplace(co_await sync::sync_account_folders(sync_options, context, *account, nullptr));
  };
  asio::co_spawn(io, work(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  OurRun result;
  result.seconds = seconds_since(start);
  result.cpu_seconds = process_cpu_seconds() - cpu_start;
  result.peak_mb = peak_rss_mb();
  if (!outcome || !outcome->ok()) die("sync: " + (outcome ? outcome->error().full_text() : std::string("no result")));
  result.stats = outcome->value();
  result.account = *account;
  result.core = std::move(*core);
  return result;
}

void print_chats(const OurRun& run) {
  auto chats = store::list_chats(run.core->store(), run.account, true, -1, 0);
  if (!chats.ok()) die("chats: " + chats.error().full_text());
  std::vector<store::ChatDto> sorted = std::move(chats).value();
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const store::ChatDto& a, const store::ChatDto& b) { return a.message_count > b.message_count; });
  std::printf("%zu chats (title | messages):\n", sorted.size());
  for (const auto& chat : sorted) std::printf("  %s | %lld\n", chat.title.c_str(), static_cast<long long>(chat.message_count));
}

}  // namespace

int run_bench(int argc, char** argv) {
  int count = 10000;
  int seed = 20240205;
  int huge = 0;
  int attached = 0;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--demo") demo = true;
    else if (arg == "--count" && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (arg == "--seed" && i + 1 < argc) seed = std::atoi(argv[++i]);
    else if (arg == "--huge" && i + 1 < argc) huge = std::atoi(argv[++i]);
    else if (arg == "--attached" && i + 1 < argc) attached = std::atoi(argv[++i]);
    else die("usage: sync_bench [--count N] [--seed S] [--huge H] [--attached A] [--demo]");
  }
  if (count <= 0 || huge < 0 || attached < 0) die("--count must be positive, --huge and --attached not negative");

  Server server;
  fill_mailbox(server, count, seed, huge, attached);
  count += huge + attached;

  char pattern[] = "/tmp/wrenpost-sync.XXXXXX";
  if (!mkdtemp(pattern)) die("mkdtemp failed");
  fs::path data_dir = pattern;
  g_data_dir = data_dir.string();

  double mbsync_first = time_mbsync(server, 1);
  OurRun ours = time_wrenpost(server, data_dir, count);
  double unstored = 0;
  {
    char scratch[] = "/tmp/wrenpost-sync-nostore.XXXXXX";
    if (!mkdtemp(scratch)) die("mkdtemp failed");
    unstored = time_wrenpost(server, scratch, count, false).seconds;
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
  double mbsync_second = time_mbsync(server, 2);
  double mbsync = std::min(mbsync_first, mbsync_second);
  server.stop();
  g_data_dir.clear();  // from here on it is removed below, or left for the demo

  const auto& s = ours.stats;
  if (huge > 0) std::printf("among them %d letters of 20 MB of HTML\n", huge);
  if (attached > 0) std::printf("among them %d letters of 34 MB with a 25 MB attachment\n", attached);
  std::printf("messages: %d (inserted %llu, updated %llu, failed %llu)\n", count,
              static_cast<unsigned long long>(s.inserted), static_cast<unsigned long long>(s.updated),
              static_cast<unsigned long long>(s.failed));
  std::printf("mbsync:   %.2f s (runs %.2f s and %.2f s, the faster counts)\n", mbsync, mbsync_first, mbsync_second);
  std::printf("wrenpost: %.2f s, %.0f messages/s, peak RSS %.1f MB (goal < 150 MB), %.1f s of CPU\n",
              ours.seconds, count / ours.seconds, ours.peak_mb, ours.cpu_seconds);
  std::printf("ratio wrenpost/mbsync: %.2fx (goal <= 2.5x, stretch 2x)\n", ours.seconds / mbsync);
  testenv::print_goal("sync_bench", "wrenpost/mbsync time", ours.seconds / mbsync, "<=", 2.5);
  testenv::print_goal("sync_bench", "peak RSS MB", ours.peak_mb, "<=", 150);
  std::printf("without the store (fetch + parse, messages dropped): %.2f s, %.2fx mbsync\n", unstored,
              unstored / mbsync);
  bool complete = s.inserted + s.updated == static_cast<std::uint64_t>(count) && s.failed == 0;
  if (!complete) std::printf("NOT every message was stored\n");

  if (demo) {
    print_chats(ours);
    std::printf("data folder left in place: %s\n", data_dir.c_str());
  } else {
    ours.core.reset();
    std::error_code ec;
    fs::remove_all(data_dir, ec);
  }
  return complete ? 0 : 1;
}

int main(int argc, char** argv) {
  try {
    return run_bench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync_bench: %s\n", e.what());
    std::error_code ec;
    if (!g_data_dir.empty()) fs::remove_all(g_data_dir, ec);
    return 1;
  }
}
