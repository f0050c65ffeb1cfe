// With no session bus to reach, the credential store fails; it never answers "no such entry".
#include <stdlib.h>

#include <gtest/gtest.h>

#include "secret/credentials.h"
#include "support/temp_dir.h"

namespace wrenpost::secret {
namespace {

TEST(NoSessionBusTest, ReadsAndWritesFail) {
  testing::TempDir dir;
  // Nothing listens there; set before anything in this program talks to D-Bus.
  std::string address = "unix:path=" + (dir / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  auto read = credential_get("profile:dbkey");
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().full_text().find("не удалось прочитать системное хранилище"), std::string::npos)
      << read.error().full_text();
  EXPECT_FALSE(credential_set("account:1:imap", "x").ok());
}

}  // namespace
}  // namespace wrenpost::secret
