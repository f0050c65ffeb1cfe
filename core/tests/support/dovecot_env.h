#pragma once
#include <map>
// A private Dovecot on loopback (testenv/dovecot/start.sh), started once per test program on first
// use and stopped by PID when the program ends. Register DovecotEnvironment in a test file with
//   static auto* const env = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::DovecotEnvironment);
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testenv/scripts.h"

namespace wrenpost::testing {

struct Dovecot {
  std::filesystem::path dir;      // certificates and config live here
  std::uint16_t starttls_port = 0;  // 127.0.0.1, STARTTLS offered
  std::uint16_t tls_port = 0;       // 127.0.0.1, implicit TLS
  std::uint16_t plain_port = 0;     // 127.0.0.2, no TLS at all
  std::string ca_pem;               // the test CA that signed the server certificate

  std::filesystem::path file(const std::string& name) const { return dir / name; }
};

// Starts the instance on the first call; fails the test (and returns an empty record) when it
// cannot be started.
const Dovecot& dovecot();

class DovecotEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// Running a program and reading a start script's `env` file, as the benchmarks do too.
using testenv::read_env_file;
using testenv::run_program;

}  // namespace wrenpost::testing
