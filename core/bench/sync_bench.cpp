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
//   sync_bench [--count N] [--seed S] [--huge H] [--demo]
// --huge adds H letters of 20 MB of HTML among the generated mail (the peak RSS goal holds with them).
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
#include "api/core.h"
#include "secret/credentials.h"
#include "store/accounts.h"
#include "store/chats.h"
#include "sync/account_sync.h"
#include "api/sync_bridge.h"

extern char** environ;

namespace {

using namespace wrenpost;
namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

// The generated mail is addressed to this account; the server user below holds it.
constexpr const char* kOwnAddress = "alice@example.org";
constexpr const char* kServerUser = "bob";
constexpr const char* kServerPassword = "bob-pass";

// Thrown, so that the server is stopped on the way out.
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

// Runs a program (no shell); stdout goes to `out` when given. Returns its exit status.
int run(const std::vector<std::string>& argv, const char* out = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> read_env(const fs::path& path) {
  std::map<std::string, std::string> env;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

fs::path source(const char* relative) { return fs::path(WRENPOST_SOURCE_DIR) / relative; }

// stop.sh, the server's folder and the data folder, ready before any signal can come: an
// interrupted bench must not leave its Dovecot running or its data behind.
std::string g_stop_script;
std::string g_server_dir;
std::string g_data_dir;

// fork, execv and waitpid may be called from a signal handler.
void run_from_handler(char* const argv[]) {
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
}

extern "C" void stop_and_exit(int signal_number) {
  if (!g_server_dir.empty()) {
    char* const argv[] = {g_stop_script.data(), g_server_dir.data(), nullptr};
    run_from_handler(argv);
  }
  if (!g_data_dir.empty()) {
    char rm[] = "/bin/rm";
    char flags[] = "-rf";
    char* const argv[] = {rm, flags, g_data_dir.data(), nullptr};
    run_from_handler(argv);
  }
  _exit(128 + signal_number);
}

// The test Dovecot, stopped by the PIDs its start script wrote, whatever way the bench ends.
class Server {
 public:
  Server() {
    char pattern[] = "/tmp/wpb.XXXXXX";  // short: Dovecot's unix sockets live under it
    if (!mkdtemp(pattern)) die("mkdtemp failed");
    dir_ = pattern;
    g_stop_script = source("testenv/dovecot/stop.sh").string();
    g_server_dir = dir_.string();
    struct sigaction action {};
    action.sa_handler = stop_and_exit;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    if (run({source("testenv/dovecot/start.sh").string(), dir_.string()}) != 0) {
      stop();
      die("testenv/dovecot/start.sh failed");
    }
    auto env = read_env(dir_ / "env");
    tls_port = static_cast<std::uint16_t>(std::stoi(env.at("TLS_PORT")));
    ca_pem = read_file(dir_ / "ca.pem");
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void stop() {
    if (!dir_.empty()) run({source("testenv/dovecot/stop.sh").string(), dir_.string()});
    dir_.clear();
    g_server_dir.clear();
  }
  const fs::path& dir() const { return dir_; }
  std::string config() const { return (dir_ / "dovecot.conf").string(); }

  std::uint16_t tls_port = 0;
  std::string ca_pem;

 private:
  fs::path dir_;
};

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

// A newsletter-like letter of 20 MB of HTML: past what is parsed into a tree, so read as text.
std::string huge_html_letter(int n) {
  std::string letter = "From: Рассылка <list@example.net>\nTo: alice@example.org\nSubject: Огромное письмо " +
                       std::to_string(n) + "\nMessage-ID: <huge" + std::to_string(n) +
                       "@example.net>\nDate: Mon, 5 Feb 2024 10:00:00 +0000\nMIME-Version: 1.0\n"
                       "Content-Type: text/html; charset=utf-8\n\n";
  letter.reserve(20'100'000);
  for (int i = 0; letter.size() < 20'000'000; ++i)
    letter += "<table><tr><td style=\"padding:4px\"><p>Строка " + std::to_string(i) +
              " <b>жирно</b> <a href=\"https://example.org/" + std::to_string(i) + "\">ссылка</a></p></td></tr></table>\n";
  return letter;
}

void fill_mailbox(const Server& server, int count, int seed, int huge) {
  // Written straight into the user's Maildir (as a delivery agent does) and indexed once: far
  // faster than APPEND of the same mail, and the same messages for both clients.
  fs::path maildir = server.dir() / "mail" / kServerUser / "Maildir";
  auto start = Clock::now();
  if (run({"python3", source("tools/mailgen.py").string(), "--count", std::to_string(count), "--seed",
           std::to_string(seed), "--maildir", maildir.string()}) != 0) {
    die("tools/mailgen.py failed");
  }
  for (int n = 1; n <= huge; ++n)
    std::ofstream(maildir / "new" / ("1707127200.huge" + std::to_string(n) + ".bench"), std::ios::binary)
        << huge_html_letter(n);
  if (run({"chown", "-R", "nobody:nogroup", (server.dir() / "mail" / kServerUser).string()}) != 0) die("chown failed");
  if (run({"doveadm", "-c", server.config(), "index", "-u", kServerUser, "INBOX"}) != 0) die("doveadm index failed");
  std::printf("mailbox filled and indexed in %.1f s\n", seconds_since(start));
}

// Each timed run starts with the file system's dirty pages written out: the generator and the
// other client leave hundreds of megabytes behind, and the blob flush of a run (one flush of the
// whole file system) would otherwise pay for writing them.
void settle_disk() { ::sync(); }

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
  if (run({"mbsync", "-q", "-c", rc.string(), "bench"}) != 0) die("mbsync failed");
  double seconds = seconds_since(start);
  std::error_code ec;
  fs::remove_all(base, ec);
  return seconds;
}

// CPU time of this process so far (every thread), user and system.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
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
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--demo") demo = true;
    else if (arg == "--count" && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (arg == "--seed" && i + 1 < argc) seed = std::atoi(argv[++i]);
    else if (arg == "--huge" && i + 1 < argc) huge = std::atoi(argv[++i]);
    else die("usage: sync_bench [--count N] [--seed S] [--huge H] [--demo]");
  }
  if (count <= 0 || huge < 0) die("--count must be positive, --huge not negative");

  Server server;
  fill_mailbox(server, count, seed, huge);
  count += huge;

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
  std::printf("messages: %d (inserted %llu, updated %llu, failed %llu)\n", count,
              static_cast<unsigned long long>(s.inserted), static_cast<unsigned long long>(s.updated),
              static_cast<unsigned long long>(s.failed));
  std::printf("mbsync:   %.2f s (runs %.2f s and %.2f s, the faster counts)\n", mbsync, mbsync_first, mbsync_second);
  std::printf("wrenpost: %.2f s, %.0f messages/s, peak RSS %.1f MB (goal < 150 MB), %.1f s of CPU\n",
              ours.seconds, count / ours.seconds, ours.peak_mb, ours.cpu_seconds);
  std::printf("ratio wrenpost/mbsync: %.2fx (goal <= 2.5x, stretch 2x)\n", ours.seconds / mbsync);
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
