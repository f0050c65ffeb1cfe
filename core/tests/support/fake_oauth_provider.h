#pragma once
// The project's fake OAuth provider (testenv/oauth/fake_provider.py), started for one test and
// stopped by PID, and the fake browser that drives a sign-in against it.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "oauth/providers.h"
#include "oauth/sign_in.h"
#include "support/temp_dir.h"

namespace wrenpost::testing {

class FakeOAuthProvider {
 public:
  static constexpr const char* kClientId = "test-client-id";
  static constexpr const char* kClientSecret = "test-client-secret-Zq9";
  static constexpr const char* kUser = "alice@example.test";

  FakeOAuthProvider();  // starts it; check ok()
  ~FakeOAuthProvider();
  FakeOAuthProvider(const FakeOAuthProvider&) = delete;
  FakeOAuthProvider& operator=(const FakeOAuthProvider&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::string base_url() const;
  const std::string& ca_pem() const { return ca_pem_; }
  const std::filesystem::path& ca_path() const { return ca_path_; }

  // Every endpoint pointed at this provider; Yandex's redirect on `yandex_port`.
  oauth::Endpoints endpoints(std::uint16_t yandex_port = 0) const;
  oauth::OAuthProviderConfig google() const;
  oauth::OAuthProviderConfig yandex(std::uint16_t redirect_port) const;

  // A launcher that runs the fake browser in `mode`, writing what it saw to `report`.
  oauth::BrowserLauncher browser(const std::string& mode, const std::filesystem::path& report) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string ca_pem_;
  std::filesystem::path ca_path_;
};

// A suite whose cases share one provider: started before the first case (a case fails at once when
// it did not start) and stopped after the last.
class FakeOAuthProviderSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { provider_ = new FakeOAuthProvider(); }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(provider_->ok()) << "fake OAuth provider did not start"; }

  static inline FakeOAuthProvider* provider_ = nullptr;
};

// A free TCP port on 127.0.0.1 (bound and released at once).
std::uint16_t free_loopback_port();

}  // namespace wrenpost::testing
