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

class LibsecretBackend final : public CredentialBackend {
 public:
  Result<std::optional<std::string>> get(std::string_view user) override {
    std::string name(user);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                            std::string(kServiceName).c_str(), "user",
                                                            name.c_str(), nullptr);
    if (error) return service_error("не удалось прочитать системное хранилище", error);
    if (!value) return std::optional<std::string>();
    const gchar* text = secret_value_get_text(value);
    if (!text || !g_utf8_validate(text, -1, nullptr)) {
      secret_value_unref(value);
      return Error("значение в системном хранилище не является текстом");
    }
    std::optional<std::string> out(std::in_place, text);
    secret_value_unref(value);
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
