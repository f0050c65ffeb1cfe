#pragma once
// A scripted server on 127.0.0.1 for faults no real server produces. It accepts one connection and
// plays its script step by step on its own thread:
//   send(bytes)      writes the bytes as they are (several lines in one write stay one write)
//   expect(prefix)   reads one line from the client, records it, and notes a mismatch when the line
//                    does not begin with prefix
//   delay(ms)        waits
//   silence()        reads and drops everything until the client closes (never answers)
//   close()          closes the connection
//   start_tls()      TLS handshake as the server (certificate from Options)
// Options::tls makes the whole connection TLS from the first byte.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/timeouts.h"

namespace wrenpost::testing {

struct FakePeerOptions {
  bool tls = false;
  std::filesystem::path cert_pem;
  std::filesystem::path key_pem;
  // Highest TLS version offered, e.g. TLS1_1_VERSION for an outdated server (0: library default).
  int max_tls_version = 0;
};

class FakePeer {
 public:
  struct Step {
    enum class Kind { send, expect, delay, silence, close, start_tls } kind;
    std::string text;
    Millis wait{0};
  };
  static Step send(std::string bytes) { return {Step::Kind::send, std::move(bytes)}; }
  static Step expect(std::string prefix) { return {Step::Kind::expect, std::move(prefix)}; }
  static Step delay(Millis ms) { return {Step::Kind::delay, {}, ms}; }
  static Step silence() { return {Step::Kind::silence, {}}; }
  static Step close() { return {Step::Kind::close, {}}; }
  static Step start_tls() { return {Step::Kind::start_tls, {}}; }

  using Options = FakePeerOptions;
  explicit FakePeer(std::vector<Step> script) : FakePeer(std::move(script), Options{}) {}
  FakePeer(std::vector<Step> script, Options options);
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::uint16_t port() const { return port_; }
  // What the expect steps read so far, and where a line did not match.
  std::vector<std::string> received();
  std::vector<std::string> mismatches();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace wrenpost::testing
