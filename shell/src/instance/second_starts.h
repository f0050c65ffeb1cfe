#pragma once
// Hand-overs from later starts of the program, kept until the window can be shown: a request that
// arrives while the store is still opening, or before the window exists, shows it once it does.
#include <functional>
#include <mutex>

namespace wrenpost::shell {

class SecondStarts {
 public:
  // A later start handed over (its arguments and folder do not matter: the window is shown).
  void arrived();
  // Where requests go from now on; a request that came before is delivered at once.
  void attach(std::function<void()> show_window);

 private:
  std::mutex mutex_;
  std::function<void()> show_window_;
  bool pending_ = false;
};

}  // namespace wrenpost::shell
