/*
 * Hands tasks from posting threads to one worker through a deque guarded by a mutex.
 */
#include "runtime/serial_queue.h"

#include "crash/crash_hook.h"

namespace wrenpost::shell {

SerialQueue::SerialQueue()
    : thread_([this] {
        install_thread_signal_stack();
        run();
      }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Reached with an empty queue only when stopping, so tasks still queued at destruction run
      // first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, so a task may itself call post(). An exception escaping it would end
    // the program.
    task();
  }
}

}  // namespace wrenpost::shell
