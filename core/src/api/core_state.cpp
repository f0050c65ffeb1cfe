/*
 * Gives each run its own stop flag and keeps only a weak reference, so set_all reaches just the
 * runs still holding theirs.
 */
#include "api/core_state.h"

#include <algorithm>

namespace wrenpost::api {

StopFlag RunStopFlags::make(bool stopped) {
  auto flag = std::make_shared<std::atomic<bool>>(stopped);
  std::lock_guard lock(mutex_);
  // Dropping expired entries here keeps the list from growing with every finished run.
  std::erase_if(flags_, [](const auto& weak) { return weak.expired(); });
  flags_.push_back(flag);
  return flag;
}

void RunStopFlags::set_all() {
  std::lock_guard lock(mutex_);
  for (const auto& weak : flags_)
    if (auto flag = weak.lock()) flag->store(true);
}

}  // namespace wrenpost::api
