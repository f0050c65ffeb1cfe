/*
 * Runs one SMTP test server for the whole program and reads back what it wrote to disk. The first
 * call of smtp_server() brings up Dovecot, runs the start script in a new folder and takes the
 * ports and certificate from the files found there. Later calls return the same object, kept in
 * g_server, until stop_server() clears it. The mail and login readers go through smtp_server()
 * too, so either can trigger the start.
 */
#include "support/smtp_env.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "support/dovecot_env.h"
#include "support/temp_dir.h"

namespace wrenpost::testing {
namespace {

std::optional<SmtpServer> g_server;
// Remembers a failed start, so later callers fail at once instead of running the script again.
bool g_failed = false;

std::filesystem::path script(const char* name) { return source_dir() / "testenv" / "smtp" / name; }

// Runs from both TearDown and the exit handler; the second call finds g_server empty and does
// nothing. The script comes before the removal because it is given the folder.
void stop_server() {
  if (!g_server) return;
  run_program({script("stop.sh").string(), g_server->dir.string()});
  std::error_code ignored;
  std::filesystem::remove_all(g_server->dir, ignored);
  g_server.reset();
}

}  // namespace

const SmtpServer& smtp_server() {
  static const SmtpServer empty;
  if (g_server) return *g_server;
  if (g_failed) {
    ADD_FAILURE() << "the test SMTP server could not be started";
    return empty;
  }
  const Dovecot& dovecot_instance = dovecot();
  char pattern[] = "/tmp/wps.XXXXXX";
  if (dovecot_instance.dir.empty() || !mkdtemp(pattern)) {
    g_failed = true;
    ADD_FAILURE() << "no Dovecot or no temp folder for the SMTP server";
    return empty;
  }
  std::filesystem::path dir(pattern);
  if (run_program({script("start.sh").string(), dir.string(), dovecot_instance.dir.string()}) != 0) {
    g_failed = true;
    ADD_FAILURE() << "testenv/smtp/start.sh failed";
    return empty;
  }
  auto env = read_env_file(dir / "env");
  SmtpServer s;
  s.dir = dir;
  s.tls_port = static_cast<std::uint16_t>(std::stoi(env["TLS_PORT"]));
  s.starttls_port = static_cast<std::uint16_t>(std::stoi(env["STARTTLS_PORT"]));
  s.plain_port = static_cast<std::uint16_t>(std::stoi(env["PLAIN_PORT"]));
  s.cram_port = static_cast<std::uint16_t>(std::stoi(env["CRAM_PORT"]));
  s.ca_pem = read_file(dir / "ca.pem");
  g_server = std::move(s);
  // Covers a program that never registers the environment.
  std::atexit(stop_server);
  return *g_server;
}

std::vector<CapturedMail> captured_mail() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(smtp_server().dir / "out", ec))
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  // Directory order is unspecified, so age order depends on file names that sort by arrival.
  std::sort(files.begin(), files.end());
  std::vector<CapturedMail> out;
  for (const auto& eml : files) {
    auto meta = eml;
    meta.replace_extension(".json");
    out.push_back({read_file(eml), read_file(meta)});
  }
  return out;
}

std::vector<std::string> auth_attempts() {
  std::vector<std::string> out;
  std::ifstream in(smtp_server().dir / "auth.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void SmtpEnvironment::SetUp() { (void)smtp_server(); }
void SmtpEnvironment::TearDown() { stop_server(); }

}  // namespace wrenpost::testing
