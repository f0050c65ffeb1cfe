#pragma once
// Desktop notifications through libnotify: a fresh notification for every call.
#include <string>

#include "util/error.h"

namespace wrenpost::desktop {

void init_notifications();
// Both texts are plain; the body is escaped when the server reads markup. Blocks its caller for
// the server's answer, so it is never called on the GTK thread.
Status show_notification(const std::string& title, const std::string& body);

}  // namespace wrenpost::desktop
