#pragma once
// A scripted server on 127.0.0.1 for faults no real server produces. It accepts one connection (or
// one per script given) and plays its script step by step on its own thread:
//   send(bytes)      writes the bytes as they are (several lines in one write stay one write)
//   send_apart(parts) writes each part on its own (over TLS each its own record) yet all in one
//                    TCP segment, so they reach the client in one read
//   expect(prefix)   reads one line from the client, records it, and notes a mismatch when the line
//                    does not begin with prefix
//   send_filled(head, line, bytes, tail)
//                    writes head, `bytes` of `line` repeated (the last one cut), then tail, never
//                    holding the whole: for messages of tens of megabytes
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
    enum class Kind { send, send_apart, send_filled, expect, delay, silence, close, start_tls } kind = Kind::send;
    std::string text;
    Millis wait{0};
    std::vector<std::string> parts;
    std::size_t bytes = 0;
  };
  static Step send(std::string bytes) { return make(Step::Kind::send, std::move(bytes)); }
  static Step send_apart(std::vector<std::string> parts) {
    Step step = make(Step::Kind::send_apart);
    step.parts = std::move(parts);
    return step;
  }
  static Step send_filled(std::string head, std::string line, std::size_t bytes, std::string tail) {
    Step step = make(Step::Kind::send_filled, std::move(head));
    step.parts = {std::move(line), std::move(tail)};
    step.bytes = bytes;
    return step;
  }
  static Step expect(std::string prefix) { return make(Step::Kind::expect, std::move(prefix)); }
  static Step delay(Millis ms) {
    Step step = make(Step::Kind::delay);
    step.wait = ms;
    return step;
  }
  static Step silence() { return make(Step::Kind::silence); }
  static Step close() { return make(Step::Kind::close); }
  static Step start_tls() { return make(Step::Kind::start_tls); }

  using Options = FakePeerOptions;
  explicit FakePeer(std::vector<Step> script) : FakePeer(std::move(script), Options{}) {}
  FakePeer(std::vector<Step> script, Options options);
  // One script per connection, in the order the client connects.
  explicit FakePeer(std::vector<std::vector<Step>> connections) : FakePeer(std::move(connections), Options{}) {}
  FakePeer(std::vector<std::vector<Step>> connections, Options options);
  // How many connections were taken so far.
  int connections();
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::uint16_t port() const { return port_; }
  // What the expect steps read so far, and where a line did not match.
  std::vector<std::string> received();
  std::vector<std::string> mismatches();

 private:
  static Step make(Step::Kind kind, std::string text = {}) {
    Step step;
    step.kind = kind;
    step.text = std::move(text);
    return step;
  }

  void start();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace wrenpost::testing
