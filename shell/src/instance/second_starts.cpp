/*
 * Early requests collapse into one flag, so several show the window once. The window function is
 * called outside the mutex and may therefore call back in.
 */
#include "instance/second_starts.h"

#include <utility>

namespace wrenpost::shell {

void SecondStarts::arrived() {
  std::function<void()> show;
  {
    std::lock_guard lock(mutex_);
    if (!show_window_) {
      pending_ = true;
      return;
    }
    show = show_window_;
  }
  show();
}

void SecondStarts::attach(std::function<void()> show_window) {
  bool deliver = false;
  {
    std::lock_guard lock(mutex_);
    show_window_ = show_window;
    deliver = std::exchange(pending_, false);
  }
  if (deliver && show_window) show_window();
}

}  // namespace wrenpost::shell
