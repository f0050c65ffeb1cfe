#include "util/redact.h"

namespace wrenpost::util {

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
      text.replace(pos, secret.size(), "***");
    }
  }
  return text;
}

Error redact(const Error& error, const std::vector<std::string>& secrets) {
  const auto& chain = error.chain();
  Error out(error.kind(), redact(chain.back(), secrets));
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) out = std::move(out).context(redact(*it, secrets));
  return out;
}

}  // namespace wrenpost::util
