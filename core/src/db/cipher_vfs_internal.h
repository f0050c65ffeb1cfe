#pragma once
// Between the codec VFS and the code that drives it (keying, the integrity check, the store's
// export of a plain database).
#include <string>
#include <string_view>
#include <vector>

namespace wrenpost::db::cipher {

class KeySpec;

// File controls of the codec VFS, above SQLite's own numbers.
inline constexpr int kFcntlKey = 0x57500001;
inline constexpr int kFcntlIntegrity = 0x57500002;

struct KeyRequest {
  const KeySpec* key;
  std::string error;
};

struct IntegrityRequest {
  std::vector<std::string> failures;
};

// URI parameter naming a key handed over with hand_over_key(); only VACUUM INTO's output uses it.
inline constexpr const char* kKeyTokenParameter = "wrenpost_key";

// Parks a key for the next main file opened with `?wrenpost_key=<token>`; returns the token.
// The token names the key without carrying it, so no SQL or URI ever holds key material.
std::string hand_over_key(std::string_view key_spec);
// Drops a parked key that was not used.
void withdraw_key(const std::string& token);

}  // namespace wrenpost::db::cipher
