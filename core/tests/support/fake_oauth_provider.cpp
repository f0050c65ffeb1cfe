/*
 * Runs the fake OAuth provider as a Python child process and builds the client configurations that
 * point at it. The constructor waits for the child to write a ready file, then takes the port and
 * CA certificate from it; the destructor stops the child. A failed start is not thrown but shows
 * as port 0, which is what ok() tests.
 */
#include "support/fake_oauth_provider.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

extern char** environ;

namespace wrenpost::testing {

FakeOAuthProvider::FakeOAuthProvider() {
  auto script = source_dir() / "testenv" / "oauth" / "fake_provider.py";
  auto ready = dir_ / "ready.json";
  std::vector<std::string> args = {"python3", script.string(), "--dir", dir_.path().string(),
                                   "--ready-file", ready.string(), "--user", kUser};
  // These pointers lead into the strings of args, so args must stay unchanged until the spawn
  // call. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return;
  }
  // Certificates are made first; this usually takes well under a second.
  for (int i = 0; i < 300 && !std::filesystem::exists(ready); ++i) {
    // Notices a child that died early instead of waiting the full 300 rounds of 50 ms, about 15
    // seconds. The child is reaped by this call, so pid_ is reset to keep the destructor from
    // signalling a process id that is no longer ours.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On a timeout pid_ stays set, so the destructor still ends the child.
  if (!std::filesystem::exists(ready)) return;
  auto info = nlohmann::json::parse(read_file(ready), nullptr, false);
  if (info.is_discarded()) return;
  ca_path_ = info["ca"].get<std::string>();
  ca_pem_ = read_file(ca_path_);
  // Set last, so ok() turns true only once the certificate has been read as well.
  port_ = info["port"].get<std::uint16_t>();
}

FakeOAuthProvider::~FakeOAuthProvider() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits until the child has really ended, which also keeps it from lingering as a zombie.
    waitpid(pid_, nullptr, 0);
  }
}

std::string FakeOAuthProvider::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

oauth::Endpoints FakeOAuthProvider::endpoints(std::uint16_t yandex_port) const {
  oauth::Endpoints e;
  e.google_auth = base_url() + "/o/oauth2/v2/auth";
  e.google_token = base_url() + "/token";
  e.gmail_api = base_url();
  e.yandex_oauth_host = "127.0.0.1";
  e.yandex_auth = base_url() + "/authorize";
  e.yandex_token = base_url() + "/token";
  e.yandex_login = base_url();
  // Zero keeps the default redirect port that Endpoints comes with.
  if (yandex_port) e.yandex_redirect_port = yandex_port;
  return e;
}

oauth::OAuthProviderConfig FakeOAuthProvider::google() const {
  return oauth::google_provider(kClientId, kClientSecret, endpoints());
}

oauth::OAuthProviderConfig FakeOAuthProvider::yandex(std::uint16_t redirect_port) const {
  return oauth::yandex_provider(kClientId, kClientSecret, endpoints(redirect_port));
}

oauth::BrowserLauncher FakeOAuthProvider::browser(const std::string& mode,
                                                   const std::filesystem::path& report) const {
  auto script = source_dir() / "testenv" / "oauth" / "fake_browser.py";
  return {{"python3", script.string(), "--ca", ca_path_.string(), "--mode", mode, "--report", report.string()}};
}

std::uint16_t free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  // The port in addr is still 0, which asks the system to pick a free one; getsockname then reads
  // back its choice. If either call fails the result is 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

}  // namespace wrenpost::testing
