#pragma once
// A credential store for tests: holds entries in memory, or answers every call with a failure,
// and counts the calls it gets.
#include <map>
#include <mutex>
#include <string>

#include "secret/credentials.h"

namespace wrenpost::testing {

class FakeCredentials : public secret::CredentialBackend {
 public:
  // working: reads and writes succeed. failing: every call fails as a locked keyring would.
  enum class Mode { working, failing };
  explicit FakeCredentials(Mode mode = Mode::working) : mode_(mode) {}

  Result<std::optional<std::string>> get(std::string_view user) override {
    std::lock_guard lock(mutex_);
    ++gets;
    if (mode_ == Mode::failing || fail_get) return Error("хранилище заблокировано");
    auto it = entries.find(std::string(user));
    if (it == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status set(std::string_view user, std::string_view value) override {
    std::lock_guard lock(mutex_);
    ++sets;
    if (mode_ == Mode::failing || fail_set) return Error("хранилище заблокировано");
    entries[std::string(user)] = std::string(value);
    return {};
  }
  Status remove(std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::failing) return Error("хранилище заблокировано");
    entries.erase(std::string(user));
    return {};
  }

  void set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }

  std::map<std::string, std::string> entries;
  bool fail_get = false;
  bool fail_set = false;
  int gets = 0;
  int sets = 0;

 private:
  std::mutex mutex_;
  Mode mode_;
};

}  // namespace wrenpost::testing
