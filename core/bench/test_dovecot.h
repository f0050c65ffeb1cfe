#pragma once
// The test Dovecot of testenv/ for the benchmarks, started and stopped by its scripts (stopped on
// SIGINT, SIGTERM and SIGHUP too, with a data folder the bench names), and one mailbox of it filled
// with generated mail (tools/mailgen.py). Benches define WRENPOST_SOURCE_DIR.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "testenv/scripts.h"

namespace wrenpost::bench {

namespace fs = std::filesystem;

// The generated mail is addressed to this account; the server user below holds it.
inline constexpr const char* kOwnAddress = "alice@example.org";
inline constexpr const char* kServerUser = "bob";
inline constexpr const char* kServerPassword = "bob-pass";

// Thrown, so that the server is stopped on the way out.
[[noreturn]] inline void die(const std::string& what) { throw std::runtime_error(what); }

using testenv::run_program;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline fs::path source(const char* relative) { return fs::path(WRENPOST_SOURCE_DIR) / relative; }

// stop.sh, the server's folder and the data folder, ready before any signal can come: an
// interrupted bench must not leave its Dovecot running or its data behind.
inline std::string g_stop_script;
inline std::string g_server_dir;
inline std::string g_data_dir;

// fork, execv and waitpid may be called from a signal handler.
inline void run_from_handler(char* const argv[]) {
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
}

extern "C" inline void stop_and_exit(int signal_number) {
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
    if (run_program({source("testenv/dovecot/start.sh").string(), dir_.string()}) != 0) {
      stop();
      die("testenv/dovecot/start.sh failed");
    }
    auto env = testenv::read_env_file(dir_ / "env");
    tls_port = static_cast<std::uint16_t>(std::stoi(env.at("TLS_PORT")));
    ca_pem = read_file(dir_ / "ca.pem");
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void stop() {
    if (!dir_.empty()) run_program({source("testenv/dovecot/stop.sh").string(), dir_.string()});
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

// A newsletter-like letter of 20 MB of HTML: past what is parsed into a tree, so read as text.
inline std::string huge_html_letter(int n) {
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

// A letter of about 34 MB: a short note and a 25 MB attachment of random bytes (as a photo archive
// or a video would be: nothing to compress) in Base64 lines of 76 characters.
inline std::string attachment_letter(int n) {
  std::string letter = "From: Фотограф <photo@example.net>\nTo: alice@example.org\nSubject: Архив снимков " +
                       std::to_string(n) + "\nMessage-ID: <attached" + std::to_string(n) +
                       "@example.net>\nDate: Mon, 5 Feb 2024 11:00:00 +0000\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                       "Content-Type: text/plain; charset=utf-8\n\nСнимки во вложении.\n--b\n"
                       "Content-Type: application/zip; name=\"snimki-" + std::to_string(n) + ".zip\"\n"
                       "Content-Disposition: attachment; filename=\"snimki-" + std::to_string(n) + ".zip\"\n"
                       "Content-Transfer-Encoding: base64\n\n";
  constexpr std::size_t kBytes = 25'000'000;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  letter.reserve(letter.size() + kBytes / 57 * 78 + 100);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(n);
  auto next_byte = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint8_t>(state >> 24);
  };
  // 57 bytes a line: 19 groups of three bytes, four characters each.
  for (std::size_t done = 0; done < kBytes; done += 57) {
    for (int g = 0; g < 19; ++g) {
      const std::uint32_t v = (std::uint32_t{next_byte()} << 16) | (std::uint32_t{next_byte()} << 8) | next_byte();
      for (int shift = 18; shift >= 0; shift -= 6) letter += kAlphabet[(v >> shift) & 63];
    }
    letter += '\n';
  }
  letter += "--b--\n";
  return letter;
}

// `huge` letters of 20 MB of HTML and `attached` letters of 34 MB with an attachment go in beside
// the generated ones.
inline void fill_mailbox(const Server& server, int count, int seed, int huge = 0, int attached = 0) {
  // Written straight into the user's Maildir (as a delivery agent does) and indexed once: far
  // faster than APPEND of the same mail, and the same messages for both clients.
  fs::path maildir = server.dir() / "mail" / kServerUser / "Maildir";
  auto start = Clock::now();
  if (run_program({"python3", source("tools/mailgen.py").string(), "--count", std::to_string(count), "--seed",
           std::to_string(seed), "--maildir", maildir.string()}) != 0) {
    die("tools/mailgen.py failed");
  }
  for (int n = 1; n <= huge; ++n)
    std::ofstream(maildir / "new" / ("1707127200.huge" + std::to_string(n) + ".bench"), std::ios::binary)
        << huge_html_letter(n);
  for (int n = 1; n <= attached; ++n)
    std::ofstream(maildir / "new" / ("1707130800.attached" + std::to_string(n) + ".bench"), std::ios::binary)
        << attachment_letter(n);
  if (run_program({"chown", "-R", "nobody:nogroup", (server.dir() / "mail" / kServerUser).string()}) != 0) die("chown failed");
  if (run_program({"doveadm", "-c", server.config(), "index", "-u", kServerUser, "INBOX"}) != 0) die("doveadm index failed");
  std::printf("mailbox filled and indexed in %.1f s\n", seconds_since(start));
}

// Each timed run starts with the file system's dirty pages written out: the generator and the
// other client leave hundreds of megabytes behind, and the blob flush of a run (one flush of the
// whole file system) would otherwise pay for writing them.
inline void settle_disk() { ::sync(); }

// CPU time of this process so far (every thread), user and system.
inline double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

}  // namespace wrenpost::bench
