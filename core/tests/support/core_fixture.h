#pragma once
// A core opened on a throw-away data folder with its secrets in a fake credential store, and
// password accounts on made-up servers (nothing connects to them).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/core.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"

namespace wrenpost::testing {

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    api::CoreOptions options;
    options.credentials = creds_;
    auto core = api::Core::open(tmp_.path(), options);
    ASSERT_TRUE(core.ok()) << core.error().full_text();
    core_ = *core;
  }

  // The account as the facade stores it (the address normalised); 0 and a failure when refused.
  std::int64_t add_account(const std::string& email, const std::string& display_name = "") {
    api::AccountConfig config;
    config.display_name = display_name.empty() ? email : display_name;
    config.email = email;
    config.provider = "custom";
    config.imap = {"imap.example.test", 993, api::Security::tls, "me"};
    config.smtp = {"smtp.example.test", 465, api::Security::tls, "me"};
    auto id = core_->create_account(config);
    EXPECT_TRUE(id.ok()) << id.error().full_text();
    return id.value_or(0);
  }

  TempDir tmp_;
  std::shared_ptr<FakeCredentials> creds_ = std::make_shared<FakeCredentials>();
  std::shared_ptr<const api::Core> core_;
};

}  // namespace wrenpost::testing
