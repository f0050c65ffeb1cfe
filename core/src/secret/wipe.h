#pragma once
// Overwrites text that held a secret (database key, password, token) before its memory is freed.
#include <openssl/crypto.h>

#include <string>

namespace wrenpost::secret {

inline void wipe(std::string& text) {
  // The whole buffer, not only the current length: a shorter value may sit on top of a longer one.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// Wipes the text it guards when the scope ends, on every path.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { wipe(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

}  // namespace wrenpost::secret
