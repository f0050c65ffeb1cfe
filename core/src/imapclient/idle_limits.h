#pragma once
// The time limits of the IDLE conversation, apart from the conversation itself so that the
// watcher's options can name them without the session's networking headers.
#include "util/timeouts.h"

namespace wrenpost::imapclient {

struct IdleLimits {
  Millis command{30'000};  // CAPABILITY, entering IDLE, DONE with its tagged answer
  Millis wait{120'000};    // one wait for news inside IDLE; then DONE and IDLE again
  Millis logout{5'000};    // LOGOUT on stop, outcome ignored
  Millis pace{1'000};      // the least time between two IDLE commands (a server may end each at once)
};

}  // namespace wrenpost::imapclient
