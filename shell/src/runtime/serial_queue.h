#pragma once
// One thread of its own that runs the tasks handed to it one after another, in the order given.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace wrenpost::shell {

class SerialQueue {
 public:
  SerialQueue();
  // Runs what is already queued, then joins the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace wrenpost::shell
