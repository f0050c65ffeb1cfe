/*
 * Starts the service through a script in a fresh folder and reads the bus address the script
 * leaves in an env file. The outcome, a running service or a failure text, is kept in globals, so
 * later calls repeat it without another attempt. An exit handler stops the service and removes the
 * folder.
 */
#include "support/secret_service_env.h"

#include <stdlib.h>

#include <fstream>
#include <map>
#include <optional>

#include "support/dovecot_env.h"
#include "support/temp_dir.h"

namespace wrenpost::testing {
namespace {

std::optional<SecretService> g_service;
std::string g_failure;

std::filesystem::path script(const char* name) { return source_dir() / "testenv" / "secret-service" / name; }

void stop_service() {
  if (!g_service) return;
  run_program({script("stop.sh").string(), g_service->dir.string()});
  std::error_code ec;
  std::filesystem::remove_all(g_service->dir, ec);
  g_service.reset();
}

}  // namespace

const SecretService* secret_service(std::string* why_not) {
  if (g_service) return &*g_service;
  if (g_failure.empty()) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/wps.XXXXXX";
    if (!mkdtemp(pattern)) {
      g_failure = "mkdtemp failed";
    } else {
      std::filesystem::path dir(pattern);
      int rc = run_program({script("start.sh").string(), dir.string()});
      std::map<std::string, std::string> env;
      std::ifstream in(dir / "env");
      // Only the first "=" splits the line, since a bus address contains more of them:
      // "unix:path=/tmp/bus" must stay whole.
      for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
      if (rc != 0 || env["DBUS_SESSION_BUS_ADDRESS"].empty()) {
        g_failure = "testenv/secret-service/start.sh could not start gnome-keyring in a D-Bus session (exit " +
                    std::to_string(rc) + ")";
        // The start may have failed halfway, so whatever it did launch is stopped too.
        run_program({script("stop.sh").string(), dir.string()});
      } else {
        setenv("DBUS_SESSION_BUS_ADDRESS", env["DBUS_SESSION_BUS_ADDRESS"].c_str(), 1);
        g_service = SecretService{dir, env["DBUS_SESSION_BUS_ADDRESS"]};
        std::atexit(stop_service);
        return &*g_service;
      }
    }
  }
  if (why_not) *why_not = g_failure;
  return nullptr;
}

}  // namespace wrenpost::testing
