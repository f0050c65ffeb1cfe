// Credentials in the Secret Service (gnome-keyring, KeePassXC, ...) through libsecret: one schema,
// the application identifier as the "service" attribute and the credential user name as "user".
#include <libsecret/secret.h>

#include <string>

#include "secret/credentials.h"
#include "secret/wipe.h"

namespace wrenpost::secret {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.wrenpost.WrenPost.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The service's own message says what failed (no bus, locked, ...); it never holds the secret.
Error service_error(const char* what, GError* error) {
  std::string text = what;
  if (error) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return Error(std::move(text));
}

// Entries are unique per (service, user); should a second one exist, any unlocked one answers.
SecretItem* first_unlocked(GList* items) {
  for (GList* it = items; it; it = it->next)
    if (!secret_item_get_locked(static_cast<SecretItem*>(it->data))) return static_cast<SecretItem*>(it->data);
  return nullptr;
}

class LibsecretBackend final : public CredentialBackend {
 public:
  // Through the service API rather than secret_password_lookup: that call answers "nothing" for
  // an entry behind a locked keyring, which must not read as absent.
  Result<std::optional<std::string>> get(std::string_view user) override {
    const char* failed = "не удалось прочитать системное хранилище";
    std::string name(user);
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return service_error(failed, error);
    GHashTable* attributes = secret_attributes_build(schema(), "service", std::string(kServiceName).c_str(),
                                                     "user", name.c_str(), nullptr);
    auto search = [&] {
      return secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    };
    GList* items = search();
    if (!error && items && !first_unlocked(items)) {
      // Locked: ask the service to unlock (a desktop prompts the user), then look again.
      GError* unlock_error = nullptr;
      secret_service_unlock_sync(service, items, nullptr, nullptr, &unlock_error);
      if (unlock_error) g_error_free(unlock_error);
      g_list_free_full(items, g_object_unref);
      items = search();
    }
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error) return service_error(failed, error);
    Result<std::optional<std::string>> out = std::optional<std::string>();
    if (items) {
      SecretItem* item = first_unlocked(items);
      if (!item) {
        out = Error("системное хранилище заблокировано");
      } else if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        out = service_error(failed, error);
      } else {
        SecretValue* value = secret_item_get_secret(item);
        const gchar* text = value ? secret_value_get_text(value) : nullptr;
        if (text && g_utf8_validate(text, -1, nullptr))
          out = std::optional<std::string>(std::in_place, text);
        else
          out = Error("значение в системном хранилище не является текстом");
        if (value) secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    return out;
  }

  Status set(std::string_view user, std::string_view value) override {
    std::string name(user);
    std::string label = std::string(kServiceName) + " " + name;
    std::string secret(value);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &error, "service", std::string(kServiceName).c_str(),
                                             "user", name.c_str(), nullptr);
    wipe(secret);
    if (!ok || error) return service_error("не удалось записать в системное хранилище", error);
    return {};
  }

  Status remove(std::string_view user) override {
    std::string name(user);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", std::string(kServiceName).c_str(), "user",
                               name.c_str(), nullptr);
    if (error) return service_error("не удалось удалить из системного хранилища", error);
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialBackend> system_credentials() {
  static const std::shared_ptr<CredentialBackend> backend = std::make_shared<LibsecretBackend>();
  return backend;
}

Result<std::optional<std::string>> credential_get(std::string_view user) { return system_credentials()->get(user); }

Status credential_set(std::string_view user, std::string_view value) {
  return system_credentials()->set(user, value);
}

}  // namespace wrenpost::secret
