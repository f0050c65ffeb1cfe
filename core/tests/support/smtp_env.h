#pragma once
// The test SMTP server (testenv/smtp/start.sh) on loopback, started once per test program on first
// use, delivering into the test Dovecot, and stopped by PID when the program ends. Register with
//   static auto* const env = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::SmtpEnvironment);
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wrenpost::testing {

struct SmtpServer {
  std::filesystem::path dir;
  std::uint16_t tls_port = 0;       // implicit TLS
  std::uint16_t starttls_port = 0;  // STARTTLS required, AUTH only after it
  std::uint16_t plain_port = 0;     // no STARTTLS, AUTH in clear
  std::uint16_t cram_port = 0;      // plain, offers only CRAM-MD5
  std::string ca_pem;
};

// One message the server accepted: its raw bytes and the envelope record (JSON text).
struct CapturedMail {
  std::string eml;
  std::string meta_json;
};

// Starts the server (and the test Dovecot it delivers into) on the first call.
const SmtpServer& smtp_server();
// Messages accepted so far, oldest first.
std::vector<CapturedMail> captured_mail();
// One JSON line per AUTH attempt: port, mechanism, login, tls, ok.
std::vector<std::string> auth_attempts();

class SmtpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace wrenpost::testing
