// A locked keyring hides its entries from plain lookups; the store must report that as a failure,
// never as "no such entry", or a new database key would replace the locked one. Its own program,
// because the keyring stays locked (no prompt can unlock it here).
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "secret/credentials.h"
#include "secret/secret_store.h"
#include "support/secret_service_env.h"
#include "support/temp_dir.h"

namespace wrenpost::secret {
namespace {
namespace fs = std::filesystem;

// The login keyring that testenv/secret-service/start.sh creates holds every entry; locking takes
// no prompt, so it is asked for over D-Bus directly.
void lock_login_keyring() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  const gchar* paths[] = {"/org/freedesktop/secrets/collection/login", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  g_object_unref(bus);
  ASSERT_NE(reply, nullptr) << error->message;
  g_variant_unref(reply);
}

TEST(LockedKeyringTest, ReadsFailAndNoKeyReplacesTheOneOfAnEncryptedDatabase) {
  std::string why;
  if (!testing::secret_service(&why)) GTEST_SKIP() << why;
  ASSERT_TRUE(credential_set("profile:dbkey", std::string(64, 'c')).ok());
  lock_login_keyring();

  auto read = credential_get("profile:dbkey");
  ASSERT_FALSE(read.ok()) << "a locked entry read as absent";
  EXPECT_FALSE(credential_set("account:1:imap", "x").ok());

  // An encrypted database whose key may sit behind the lock: no replacement key.
  testing::TempDir dir;
  testing::write_file(dir / "wrenpost.db", std::string(4096, '\x5a'));
  auto key = SecretStore(dir.path()).database_key();
  ASSERT_FALSE(key.ok());
  EXPECT_NE(key.error().full_text().find("ключ базы данных не прочитан"), std::string::npos)
      << key.error().full_text();
  EXPECT_FALSE(fs::exists(dir / "secrets.bin")) << "no replacement key may be written to the file";

  // A fresh folder has nothing to orphan: its first key goes to the private file.
  testing::TempDir fresh;
  auto first = SecretStore(fresh.path()).database_key();
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  EXPECT_TRUE(fs::exists(fresh / "secrets.bin"));
}

}  // namespace
}  // namespace wrenpost::secret
