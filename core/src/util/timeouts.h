#pragma once
// Every network time limit in one place. Defaults are the production values; tests shrink them.
#include <chrono>

namespace wrenpost {

using Millis = std::chrono::milliseconds;

struct Timeouts {
  // Filled by the modules that need them (IMAP, SMTP, OAuth, sync), each with its production value.
};

// The production limits.
inline const Timeouts& default_timeouts() {
  static const Timeouts defaults{};
  return defaults;
}

}  // namespace wrenpost
