/*
 * Starts one Dovecot server for the whole test program through shell scripts and hands out its
 * ports and CA certificate. The first call to dovecot() does the work and later calls return the
 * same record. The server is stopped by the test environment's TearDown or at program exit,
 * whichever comes first.
 */
#include "support/dovecot_env.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "support/temp_dir.h"

namespace wrenpost::testing {

namespace {

std::optional<Dovecot> g_instance;
// Remembered so that later tests fail at once instead of running the start script again.
bool g_start_failed = false;

std::filesystem::path script(const char* name) { return source_dir() / "testenv" / "dovecot" / name; }

void stop_instance() {
  if (!g_instance) return;
  run_program({script("stop.sh").string(), g_instance->dir.string()});
  // Clearing the record makes a second call do nothing, which matters because both TearDown and
  // the exit handler come here.
  g_instance.reset();
}

}  // namespace

const Dovecot& dovecot() {
  static const Dovecot empty;
  if (g_instance) return *g_instance;
  if (g_start_failed) {
    ADD_FAILURE() << "the test Dovecot could not be started";
    return empty;
  }
  // Short path: Dovecot's unix sockets live under it (108-byte limit).
  char pattern[] = "/tmp/wpd.XXXXXX";
  // mkdtemp replaces the X's in the array itself, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern)) {
    g_start_failed = true;
    ADD_FAILURE() << "mkdtemp failed";
    return empty;
  }
  std::filesystem::path dir(pattern);
  if (run_program({script("start.sh").string(), dir.string()}) != 0) {
    g_start_failed = true;
    ADD_FAILURE() << "testenv/dovecot/start.sh failed";
    // A failed start may have left something running, so the stop script is run on the same
    // folder.
    run_program({script("stop.sh").string(), dir.string()});
    return empty;
  }
  auto env = read_env_file(dir / "env");
  Dovecot d;
  d.dir = dir;
  d.starttls_port = static_cast<std::uint16_t>(std::stoi(env["STARTTLS_PORT"]));
  d.tls_port = static_cast<std::uint16_t>(std::stoi(env["TLS_PORT"]));
  d.plain_port = static_cast<std::uint16_t>(std::stoi(env["PLAIN_PORT"]));
  d.ca_pem = read_file(dir / "ca.pem");
  g_instance = std::move(d);
  std::atexit(stop_instance);  // also when a test program ends without TearDown
  return *g_instance;
}

void DovecotEnvironment::SetUp() { (void)dovecot(); }
void DovecotEnvironment::TearDown() { stop_instance(); }

}  // namespace wrenpost::testing
