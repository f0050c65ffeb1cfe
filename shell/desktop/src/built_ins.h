#pragma once
// The shell's own calls the page uses: event subscriptions, start at login and the clipboard.
#include <cstdint>
#include <string>

#include "autostart_entry.h"
#include "bridge.h"

namespace wrenpost::desktop {

class BuiltIns {
 public:
  explicit BuiltIns(AutostartEntry autostart) : autostart_(std::move(autostart)) {}

  // On the GTK thread, for a granted name (see page_policy.h).
  void call(const std::string& name, const std::string& args_json, const Bridge::Respond& respond);

 private:
  AutostartEntry autostart_;
  std::int64_t next_listener_id_ = 1;
};

}  // namespace wrenpost::desktop
