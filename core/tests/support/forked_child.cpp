/*
 * Forks the process to run a callback and turns the way the child ended into a value the parent
 * can compare. The child never returns from the constructor: it leaves through _exit, with the
 * callback's status or one of the reserved ones. Waiting clears the pid, so the destructor kills
 * and reaps only a child nobody waited for.
 */
#include "support/forked_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace wrenpost::testing {
namespace {

int failed_parts() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return 0;
  const ::testing::TestResult* result = test->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed();
  return failed;
}

// The failures the test had when the child was forked; set in the child only.
int g_failed_at_fork = 0;

}  // namespace

std::ostream& operator<<(std::ostream& out, const ChildEnd& end) {
  switch (end.kind) {
    case ChildEnd::Kind::exited:
      return out << "exited with status " << end.code;
    case ChildEnd::Kind::signalled:
      return out << "ended by signal " << end.code << " (" << strsignal(end.code) << ")";
    case ChildEnd::Kind::not_started:
      break;
  }
  return out << "not started or lost: " << strerror(end.code);
}

Child::Child(const std::function<int()>& work, std::chrono::seconds alarm) {
  pid_ = fork();
  if (pid_ < 0) {
    fork_errno_ = errno;
    return;
  }
  if (pid_ > 0) return;
  ::alarm(static_cast<unsigned>(alarm.count()));
  // The fork copies failures the parent had already recorded, so they form the baseline: with 2 at
  // the fork, only a third changes the child's status.
  g_failed_at_fork = failed_parts();
  int status = kChildThrew;
  try {
    status = work();
  } catch (...) {
    // Letting the exception escape would unwind into the child's copy of the test's own frames.
    _exit(kChildThrew);
  }
  end_child_now(status);
}

Child::~Child() {
  if (pid_ <= 0) return;
  // The wait that follows is still needed, since a killed child stays a zombie until reaped.
  kill(pid_, SIGKILL);
  (void)wait();
}

ChildEnd Child::wait() {
  if (pid_ < 0) return {ChildEnd::Kind::not_started, fork_errno_};
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  const int wait_errno = errno;
  pid_ = -1;
  if (got < 0) return {ChildEnd::Kind::not_started, wait_errno};
  if (WIFSIGNALED(status)) return {ChildEnd::Kind::signalled, WTERMSIG(status)};
  return ChildEnd::exited(WEXITSTATUS(status));
}

ChildEnd run_in_child(const std::function<int()>& work, std::chrono::seconds alarm) {
  return Child(work, alarm).wait();
}

void end_child_now(int status) {
  _exit(failed_parts() > g_failed_at_fork ? kChildExpectationFailed : status);
}

}  // namespace wrenpost::testing
