#pragma once
// Work in a forked child process, for tests that need a process to die without closing anything
// (a crash) or that must not share the parent's threads. The child runs under an alarm, so a hang
// ends it with SIGALRM instead of stalling the test, and ends with _exit: no destructor, flush or
// close of the parent's objects runs in it.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <ostream>

namespace wrenpost::testing {

// How a child ended.
struct ChildEnd {
  enum class Kind { exited, signalled, not_started };
  Kind kind = Kind::not_started;
  int code = 0;  // the exit status, the signal, or the errno of the failed fork or wait

  static ChildEnd exited(int status) { return {Kind::exited, status}; }
  bool operator==(const ChildEnd&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ChildEnd& end);

// The exit status of a child in which an expectation failed (a gtest failure there does not reach
// the parent's result by itself).
inline constexpr int kChildExpectationFailed = 124;
// The exit status of a child whose work threw.
inline constexpr int kChildThrew = 125;

// A hang guard, not a time goal: long enough for a sanitized build on a loaded machine.
inline constexpr std::chrono::seconds kChildAlarm{180};

// A started child: runs `work` and exits with what it returns. A child never waited for is
// killed and reaped when the object goes.
class Child {
 public:
  explicit Child(const std::function<int()>& work, std::chrono::seconds alarm = kChildAlarm);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ChildEnd wait();

 private:
  pid_t pid_ = -1;
  int fork_errno_ = 0;
};

// Starts a child and waits for it.
ChildEnd run_in_child(const std::function<int()>& work, std::chrono::seconds alarm = kChildAlarm);

// Ends the child at once, as a crash would: nothing is closed or flushed. Its status is `status`,
// or kChildExpectationFailed when an expectation failed in the child.
[[noreturn]] void end_child_now(int status = 0);

}  // namespace wrenpost::testing
