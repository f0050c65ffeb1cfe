#pragma once
// The shell's threads besides the window's: network work as coroutines on one io_context served
// by one thread, and a separate pool for blocking work (HTTPS, dialogs, long store jobs, launching
// programs). Anything that may block goes to that pool: on the network thread it would hold every
// connection at once. One network thread is enough: the network work waits on sockets, and a
// sync's parsing and storing run on pools of its own; a second thread only made completions hop
// between the two.
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace wrenpost::shell {

class Runtime {
 public:
  explicit Runtime(unsigned network_threads = 1, unsigned blocking_threads = 4);
  ~Runtime() { stop(); }
  // Stops both pools and joins their threads; unfinished tasks are dropped. Idempotent.
  void stop();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  // A new strand on the network threads: every coroutine is spawned on its own, so the completions
  // of its concurrent operations (a read racing its time limit, the stages of a sync) never run at
  // once on two threads. asio's parallel groups are not safe otherwise. With one network thread
  // the strand costs little and keeps this true for any other count.
  asio::any_io_executor strand() { return asio::make_strand(io_); }
  asio::thread_pool& blocking() { return blocking_; }

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> network_threads_;
  asio::thread_pool blocking_;
};

// Runs `work` on the blocking pool and resumes the awaiting coroutine on its own executor with the
// result. An exception thrown by `work` is rethrown in the coroutine.
template <typename F>
asio::awaitable<std::invoke_result_t<F>> on_blocking_pool(Runtime& runtime, F work) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(runtime.blocking(), [w = std::move(work)]() mutable -> asio::awaitable<void> {
      w();
      co_return;
    }, asio::use_awaitable);
  } else {
    // Wrapped in optional: the completion carries a default-constructed value beside an exception.
    std::optional<R> out = co_await asio::co_spawn(
        runtime.blocking(), [w = std::move(work)]() mutable -> asio::awaitable<std::optional<R>> {
          co_return std::optional<R>(w());
        }, asio::use_awaitable);
    co_return std::move(*out);
  }
}

}  // namespace wrenpost::shell
