#pragma once
// Desktop notifications: a fresh notification per call, sent to the session bus's notification
// server without waiting for its answer (a stalled server never holds the caller).
#include <string>

#include "util/error.h"

namespace wrenpost::desktop {

// Any thread. Both texts are plain; the body is escaped when the server reads markup. Fails at
// once when there is no session bus or no notification server on it; otherwise the notification
// is sent from the GTK thread and a failure the server reports later is only logged.
Status show_notification(const std::string& title, const std::string& body);

}  // namespace wrenpost::desktop
