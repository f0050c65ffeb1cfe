#pragma once
// The system credential store: one entry per user name under the application identifier.
// Behind an interface so that tests can stand in a store that works, holds nothing or fails.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace wrenpost::secret {

// The service name of every entry (the application identifier).
inline constexpr std::string_view kServiceName = "org.wrenpost.WrenPost";

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // The stored text; none is the store's own answer that there is no such entry. Every other
  // failure (no session bus, no service, locked keyring, a value that is not text) is an error.
  virtual Result<std::optional<std::string>> get(std::string_view user) = 0;
  virtual Status set(std::string_view user, std::string_view value) = 0;
  // Removing an entry that does not exist is success.
  virtual Status remove(std::string_view user) = 0;
};

// The Secret Service of the desktop session, reached through libsecret.
std::shared_ptr<CredentialBackend> system_credentials();

// One entry of the system store.
Result<std::optional<std::string>> credential_get(std::string_view user);
Status credential_set(std::string_view user, std::string_view value);

}  // namespace wrenpost::secret
