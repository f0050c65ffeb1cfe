// Loading older mail (history mode of the synchronisation) against a bare fetch of the same letters.
//
// Starts the project's test Dovecot, fills one user's INBOX and Sent with generated mail
// (tools/mailgen.py, 5,000 letters each), and lets the application's synchronisation visit the
// account once (the newest of the inbox, the newest 30 of Sent). Then, in rounds, each a page of
// older mail as the window asks for it when the reader scrolls up:
//   - WrenPost: one history run over the discovered folders, a window of 150 UIDs below the oldest
//     stored one in each of INBOX and Sent (300 letters), into the encrypted store through the
//     store's own ingest, as the command runs it;
//   - bare: a new connection of the same kind (implicit TLS, the same login), SELECT and one
//     UID FETCH BODY.PEEK[] of the same UIDs in each folder, the bytes read and dropped.
// Each is timed from connect to done; the median round counts. Prints both, then the goal line the
// bench summary collects and, last, the ratio.
//
//   history_bench [--count N] [--window W] [--rounds R]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "api/core.h"
#include "api/sync_bridge.h"
#include "bench_support.h"
#include "imapclient/connect.h"
#include "imapclient/folders.h"
#include "imapclient/uid_commands.h"
#include "secret/credentials.h"
#include "store/accounts.h"
#include "store/mailboxes.h"
#include "sync/account_sync.h"
#include "test_dovecot.h"

namespace {

using namespace wrenpost;
namespace fs = std::filesystem;
using bench::Clock;
using bench::die;
using bench::g_data_dir;
using bench::kServerPassword;
using bench::kServerUser;
using bench::run_program;
using bench::seconds_since;
using bench::Server;
using bench::settle_disk;

// Secrets in the data folder's own file: the bench needs no session bus.
class NoKeyring : public secret::CredentialBackend {
 public:
  Result<std::optional<std::string>> get(std::string_view) override { return std::optional<std::string>(); }
  Status set(std::string_view, std::string_view) override { return Error("нет системного хранилища"); }
  Status remove(std::string_view) override { return {}; }
};

// `count` generated letters into each of INBOX and Sent, written as a delivery agent would and
// indexed once.
void fill_inbox_and_sent(const Server& server, int count) {
  fs::path maildir = server.dir() / "mail" / kServerUser / "Maildir";
  auto start = Clock::now();
  const std::vector<std::pair<fs::path, int>> folders{{maildir, 20240205}, {maildir / ".Sent", 20240206}};
  for (const auto& [dir, seed] : folders) {
    if (run_program({"python3", bench::source("tools/mailgen.py").string(), "--count", std::to_string(count), "--seed",
                     std::to_string(seed), "--maildir", dir.string()}) != 0) {
      die("tools/mailgen.py failed");
    }
  }
  if (run_program({"chown", "-R", "nobody:nogroup", (server.dir() / "mail" / kServerUser).string()}) != 0) die("chown failed");
  for (const char* folder : {"INBOX", "Sent"}) {
    if (run_program({"doveadm", "-c", server.config(), "index", "-u", kServerUser, folder}) != 0) die("doveadm index failed");
  }
  std::printf("INBOX and Sent filled with %d letters each and indexed in %.1f s\n", count, seconds_since(start));
}

template <typename T>
T run_io(asio::awaitable<T> work) {
  asio::io_context io;
  std::optional<T> out;
  // A named closure: the coroutine reads its captures for as long as it runs.
  auto body = [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(work)); };
  asio::co_spawn(io, body(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return std::move(*out);
}

struct Account {
  std::shared_ptr<const api::Core> core;
  std::int64_t id = 0;
  sync::SyncContext context;
};

Account open_account(const Server& server, const fs::path& data_dir) {
  api::CoreOptions options;
  options.credentials = std::make_shared<NoKeyring>();
  auto core = api::Core::open(data_dir, options);
  if (!core.ok()) die("Core::open: " + core.error().full_text());
  store::AccountConfig config;
  config.display_name = "Алиса Петрова";
  config.email = bench::kOwnAddress;
  config.imap = {.host = "localhost", .port = server.tls_port, .security = net::Security::tls, .username = kServerUser};
  config.smtp = {.host = "localhost", .port = 465, .security = net::Security::tls, .username = kServerUser};
  auto account = store::create_account((*core)->store(), config);
  if (!account.ok()) die("account: " + account.error().full_text());
  if (Status secret = (*core)->secrets().set(*account, "imap", kServerPassword); !secret.ok()) {
    die("password: " + secret.error().full_text());
  }
  Account out{std::move(*core), *account, {}};
  out.context = api::context_from_core(out.core->state(), out.core->logins());
  out.context.trust = {server.ca_pem};
  return out;
}

sync::SyncStats run_sync(const Account& account, sync::SyncOptions options) {
  auto outcome = run_io<Result<sync::SyncStats>>(
      sync::sync_account_folders(std::move(options), account.context, account.id, nullptr));
  if (!outcome.ok()) die("sync: " + outcome.error().full_text());
  return *outcome;
}

// The UIDs the next history window of `folder` covers.
std::vector<std::uint32_t> next_window(const Account& account, const std::string& folder, std::uint32_t limit) {
  auto row = account.core->store().lock()->query_int(
      "SELECT id FROM mailboxes WHERE name = '" + folder + "'");  // a fixed name, no outside input
  if (!row.ok()) die("mailbox " + folder);
  auto oldest = store::oldest_uid(account.core->store(), *row);
  if (!oldest.ok()) die("oldest uid");
  auto window = sync::history_window(*oldest, limit);
  std::vector<std::uint32_t> uids;
  if (window) {
    for (std::uint32_t uid = window->first; uid <= window->second; ++uid) uids.push_back(uid);
  }
  return uids;
}

// Connect, log in, and per folder SELECT and one UID FETCH of the bodies; the bytes read.
asio::awaitable<Result<std::uint64_t>> bare_fetch(net::ServerConfig server, net::TrustOptions trust,
                                                  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> folders) {
  auto session = co_await imapclient::imap_connect(server, imapclient::LoginSecret::password(kServerPassword),
                                                   default_timeouts(), trust);
  if (!session.ok()) co_return std::move(session).error();
  std::uint64_t bytes = 0;
  for (const auto& [name, uids] : folders) {
    if (uids.empty()) continue;
    auto selected = co_await imapclient::select_folder_with_timeout(**session, name);
    if (!selected.ok()) co_return std::move(selected).error();
    auto failed = co_await imapclient::uid_fetch(**session, imapclient::uid_set(uids), "(UID BODY.PEEK[])",
                                                 Millis(120'000), Millis(120'000), [&bytes](imapclient::FetchData data) {
                                                   if (data.body) bytes += data.body->size();
                                                 });
    if (failed) co_return failed->error;
  }
  (void)co_await (*session)->logout();
  co_return bytes;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int run_bench(int argc, char** argv) {
  int count = 5000;
  std::uint32_t window = 150;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (arg == "--window" && i + 1 < argc) window = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else die("usage: history_bench [--count N] [--window W] [--rounds R]");
  }
  if (count <= 0 || window == 0 || rounds <= 0) die("--count, --window and --rounds must be positive");
  if (static_cast<std::uint64_t>(window) * (rounds + 2) > static_cast<std::uint64_t>(count)) die("too few letters for the rounds");

  Server server;
  fill_inbox_and_sent(server, count);
  char pattern[] = "/tmp/wrenpost-history.XXXXXX";
  if (!mkdtemp(pattern)) die("mkdtemp failed");
  g_data_dir = pattern;
  Account account = open_account(server, pattern);
  // The first visit: the newest `window` of the inbox, the newest 30 of Sent.
  run_sync(account, {.folders = {}, .limit = window});

  const net::ServerConfig imap{.host = "localhost", .port = server.tls_port, .security = net::Security::tls,
                               .username = kServerUser};
  const net::TrustOptions trust{server.ca_pem};
  std::vector<double> ours;
  std::vector<double> bare;
  bool complete = true;
  for (int round = 1; round <= rounds; ++round) {
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> page{{"INBOX", next_window(account, "INBOX", window)},
                                                                         {"Sent", next_window(account, "Sent", window)}};
    std::size_t letters = page[0].second.size() + page[1].second.size();
    settle_disk();
    auto start = Clock::now();
    auto fetched = run_io(bare_fetch(imap, trust, page));
    const double bare_seconds = seconds_since(start);
    if (!fetched.ok()) die("bare fetch: " + fetched.error().full_text());
    settle_disk();
    start = Clock::now();
    sync::SyncStats stats = run_sync(account, {.folders = {}, .limit = window, .older = true});
    const double our_seconds = seconds_since(start);
    std::printf("round %d: %zu letters (%.1f MB): sync_older %.3f s, bare fetch %.3f s, %.2fx (inserted %llu, failed %llu)\n",
                round, letters, static_cast<double>(*fetched) / 1e6, our_seconds, bare_seconds, our_seconds / bare_seconds,
                static_cast<unsigned long long>(stats.inserted), static_cast<unsigned long long>(stats.failed));
    if (stats.inserted != letters || stats.failed != 0) complete = false;
    ours.push_back(our_seconds);
    bare.push_back(bare_seconds);
  }
  account = {};
  server.stop();
  std::error_code ec;
  fs::remove_all(g_data_dir, ec);
  g_data_dir.clear();

  const double ratio = median(ours) / median(bare);
  std::printf("sync_older: median %.3f s for %u letters a folder in INBOX and Sent; bare UID FETCH: median %.3f s\n",
              median(ours), window, median(bare));
  if (!complete) std::printf("NOT every letter of a window was stored\n");
  std::printf("goal history_bench sync_older/bare_fetch %.2f <= 2.5\n", ratio);
  std::printf("ratio %.2f\n", ratio);
  return complete ? 0 : 1;
}

int main(int argc, char** argv) {
  try {
    return run_bench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history_bench: %s\n", e.what());
    std::error_code ec;
    if (!g_data_dir.empty()) fs::remove_all(g_data_dir, ec);
    return 1;
  }
}
