#pragma once
// A credential store that outlives the process: entries in a JSON file outside the data folder,
// replaced whole and flushed at each change, as a desktop keyring keeps them. The crash driver
// and the invariant checker share it, so a killed driver leaves behind what a real store would.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "secret/credentials.h"

namespace wrenpost::testing {

class FileKeyring : public secret::CredentialBackend {
 public:
  explicit FileKeyring(std::filesystem::path file) : file_(std::move(file)) {}

  Result<std::optional<std::string>> get(std::string_view user) override;
  Status set(std::string_view user, std::string_view value) override;
  Status remove(std::string_view user) override;

  // Every entry as the file holds it now.
  std::map<std::string, std::string> entries() const;

 private:
  Status write(const std::map<std::string, std::string>& entries) const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

// A store that answers every call with a failure, as a machine without a keyring does: the
// program then keeps its secrets in secrets.bin.
class NoKeyring : public secret::CredentialBackend {
 public:
  Result<std::optional<std::string>> get(std::string_view) override { return Error("нет хранилища паролей"); }
  Status set(std::string_view, std::string_view) override { return Error("нет хранилища паролей"); }
  Status remove(std::string_view) override { return Error("нет хранилища паролей"); }
};

}  // namespace wrenpost::testing
