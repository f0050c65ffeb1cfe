#include "runtime/runtime.h"

#include <algorithm>

#include "crash/crash_hook.h"

namespace wrenpost::shell {

// The io_context is told how many threads run it: with one, handlers posted from that thread stay
// in its own queue and no other thread is woken for them.
Runtime::Runtime(unsigned network_threads, unsigned blocking_threads)
    : io_(static_cast<int>(std::max(1u, network_threads))),
      work_(asio::make_work_guard(io_)),
      blocking_(std::max(1u, blocking_threads)) {
  for (unsigned i = 0; i < std::max(1u, network_threads); ++i)
    network_threads_.emplace_back([this] {
      install_thread_signal_stack();
      io_.run();
    });
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& thread : network_threads_)
    if (thread.joinable()) thread.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace wrenpost::shell
