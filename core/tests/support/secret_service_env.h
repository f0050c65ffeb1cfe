#pragma once
// A private Secret Service (gnome-keyring in its own D-Bus session, testenv/secret-service/start.sh),
// started once per test program on first use and stopped by PID when the program ends. Starting it
// points this process's DBUS_SESSION_BUS_ADDRESS at that session, so call it before anything in the
// process talks to D-Bus.
#include <filesystem>
#include <string>

namespace wrenpost::testing {

struct SecretService {
  std::filesystem::path dir;
  std::string bus_address;
};

// The running instance, or nullptr with the reason in `why_not` when it cannot be started here
// (tools missing, no D-Bus); tests then skip with that reason.
const SecretService* secret_service(std::string* why_not);

}  // namespace wrenpost::testing
