#include "db/parallel_parts.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace wrenpost::db {

namespace {

constexpr std::size_t kMaxHelpers = 3;

// Helper threads waiting for parts of one job at a time. Every taker, the caller included, claims
// the next part not yet taken, so a helper slow to wake (a busy machine, an idle virtual core)
// leaves its share to the others instead of holding the caller up. Never destroyed: the threads
// are detached and may still be waiting when the process exits.
class Helpers {
 public:
  explicit Helpers(std::size_t count) : count_(count) {
    for (std::size_t i = 0; i < count_; ++i) std::thread([this] { serve(); }).detach();
  }

  std::size_t count() const { return count_; }

  // False when another caller's job is running: the caller then does all parts itself.
  bool try_run(std::size_t parts, const std::function<void(std::size_t)>& work) {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    work_ = &work;
    parts_ = parts;
    next_ = 0;
    finished_ = 0;
    ++job_;
    lock.unlock();
    wake_.notify_all();
    lock.lock();
    take_parts(lock, job_);
    done_.wait(lock, [this] { return finished_ == parts_; });
    work_ = nullptr;
    return true;
  }

 private:
  // Runs parts of job `job` until none is left to claim; `lock` holds mutex_ on entry and exit.
  void take_parts(std::unique_lock<std::mutex>& lock, std::uint64_t job) {
    while (work_ != nullptr && job_ == job && next_ < parts_) {
      const std::size_t part = next_++;
      const std::function<void(std::size_t)>* work = work_;
      lock.unlock();
      (*work)(part);
      lock.lock();
      if (++finished_ == parts_) done_.notify_one();
    }
  }

  void serve() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return job_ != seen; });
      seen = job_;
      take_parts(lock, seen);
    }
  }

  const std::size_t count_;
  std::mutex busy_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t job_ = 0;
  std::size_t parts_ = 0;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  const std::function<void(std::size_t)>* work_ = nullptr;
};

// Read once: asking for the core count reads /sys, and every flush of queued pages asks.
std::size_t helper_count() {
  static const std::size_t count = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? std::size_t{0} : std::min<std::size_t>(kMaxHelpers, cores - 1);
  }();
  return count;
}

// The helpers of this process: a forked child has none of its parent's threads, so it starts
// its own.
Helpers* helpers() {
  static std::mutex mutex;
  static Helpers* current = nullptr;
  static pid_t owner = 0;
  std::lock_guard<std::mutex> lock(mutex);
  const pid_t self = getpid();
  if (current == nullptr || owner != self) {
    current = new Helpers(helper_count());
    owner = self;
  }
  return current;
}

}  // namespace

std::size_t parallel_width() { return helper_count() + 1; }

void run_parts(std::size_t parts, const std::function<void(std::size_t)>& work) {
  if (parts == 0) return;
  if (parts > 1 && helper_count() > 0 && helpers()->try_run(parts, work)) return;
  for (std::size_t part = 0; part < parts; ++part) work(part);
}

}  // namespace wrenpost::db
