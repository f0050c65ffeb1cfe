// The libsecret backend against a real Secret Service (gnome-keyring in a private D-Bus session).
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "secret/credentials.h"
#include "secret/secret_store.h"
#include "support/secret_service_env.h"
#include "support/temp_dir.h"

namespace wrenpost::secret {
namespace {
namespace fs = std::filesystem;

class LibsecretTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so without a usable Secret Service
  // these tests are reported as skipped, with the reason, and not as failed.
  void SetUp() override {
    std::string why;
    if (!testing::secret_service(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(LibsecretTest, StoresReadsReplacesAndRemovesEntries) {
  auto creds = system_credentials();
  const std::string user = "account:41:imap";
  // An absent entry is a successful read that holds nullopt; an error is kept for a read that
  // failed.
  auto missing = creds->get(user);
  ASSERT_TRUE(missing.ok()) << missing.error().full_text();
  EXPECT_EQ(*missing, std::nullopt);

  // Writes through the free function and reads or changes through the object must meet at the same
  // entry, so the test mixes both.
  ASSERT_TRUE(credential_set(user, "пароль \"1\"").ok());
  auto got = credential_get(user);
  ASSERT_TRUE(got.ok()) << got.error().full_text();
  EXPECT_EQ(*got, "пароль \"1\"");

  ASSERT_TRUE(creds->set(user, "second").ok());
  EXPECT_EQ(*creds->get(user), "second") << "a write replaces the entry";
  EXPECT_EQ(*creds->get("account:41:smtp"), std::nullopt) << "the user name tells entries apart";

  ASSERT_TRUE(creds->remove(user).ok());
  EXPECT_EQ(*creds->get(user), std::nullopt);
  EXPECT_TRUE(creds->remove(user).ok()) << "removing an absent entry is fine";
}

TEST_F(LibsecretTest, EntriesCarryTheApplicationIdentifierAndUserName) {
  ASSERT_TRUE(credential_set("account:5:oauth", "{}").ok());
  // Another program's view: any item with these two attributes, whatever schema wrote it.
  static const SecretSchema any = {"x.any", SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, {}}}};
  GError* error = nullptr;
  // The attribute pairs are a variable argument list that must end in nullptr. A lookup that finds
  // nothing returns null without setting the error, which is why both are checked below.
  gchar* value = secret_password_lookup_sync(&any, nullptr, &error, "service", "org.wrenpost.WrenPost", "user",
                                             "account:5:oauth", nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "{}");
  // The returned string belongs to the caller and has its own release function.
  secret_password_free(value);
}

TEST_F(LibsecretTest, DatabaseKeyIsMadeOnceAndKeptInTheKeyringNotInTheFile) {
  testing::TempDir dir;
  auto key = SecretStore(dir.path()).database_key();
  ASSERT_TRUE(key.ok()) << key.error().full_text();
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(*credential_get("profile:dbkey"), *key);
  EXPECT_FALSE(fs::exists(dir / "secrets.bin"));
  // The second SecretStore shares no memory with the first, so an equal key must have come from
  // the keyring.
  EXPECT_EQ(*SecretStore(dir.path()).database_key(), *key) << "a later start reads the same key";

  SecretStore store(dir.path());
  ASSERT_TRUE(store.set(9, "smtp", "pw").ok());
  // Reading through new objects shows that the write and the removal reached the stored entry and
  // not just the memory of store.
  EXPECT_EQ(SecretStore(dir.path()).get(9, "smtp"), "pw");
  store.delete_account_secrets(9);
  EXPECT_EQ(SecretStore(dir.path()).get(9, "smtp"), std::nullopt);
}

}  // namespace
}  // namespace wrenpost::secret
