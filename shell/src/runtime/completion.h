#pragma once
// Waiting in a coroutine for a callback that another thread calls later (the window's save dialog),
// without holding the awaiting thread: the coroutine resumes on its own executor with the value;
// and waiting for work with a deadline.
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "util/error.h"

namespace wrenpost::shell {

// `start(done)` hands `done` (callable once with a T, from any thread) to whoever completes it; a
// second call of `done` is ignored.
template <typename T, typename Start>
asio::awaitable<T> await_completion(Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        struct Once {
          std::mutex mutex;
          std::optional<Handler> handler;
        };
        auto once = std::make_shared<Once>();
        once->handler.emplace(std::move(handler));
        start([once](T value) {
          std::optional<Handler> taken;
          {
            std::lock_guard lock(once->mutex);
            if (once->handler) {
              taken.emplace(std::move(*once->handler));
              once->handler.reset();
            }
          }
          if (!taken) return;
          auto executor = asio::get_associated_executor(*taken);
          asio::post(executor, [h = std::move(*taken), value = std::move(value)]() mutable { std::move(h)(std::move(value)); });
        });
      },
      asio::use_awaitable);
}

// Runs `work` detached on `executor` and waits for it until `deadline`: none when the time ran out
// first. Work that is still running then goes on to its own end, and its result is dropped. `T` is
// a Result: an exception escaping the work becomes its error.
template <typename T>
asio::awaitable<std::optional<T>> within_deadline(asio::any_io_executor executor,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  asio::awaitable<T> work) {
  using Outcome = std::optional<T>;
  auto timer = std::make_shared<asio::steady_timer>(executor, deadline);
  // The spawned coroutine answers in an optional: its value must be default-constructible.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<Outcome> {
    try {
      co_return Outcome(co_await std::move(inner));
    } catch (const std::exception& e) {
      co_return Outcome(T(Error(e.what())));
    }
  };
  co_return co_await await_completion<Outcome>([&](auto done) {
    // The answer is handed over before the timer is cancelled: the cancelled wait's handler may run
    // on another thread at once, and whichever calls `done` first wins.
    asio::co_spawn(executor, wrapped(std::move(work)), [done, timer](std::exception_ptr, Outcome value) {
      done(std::move(value));
      timer->cancel();
    });
    timer->async_wait([done, timer](const asio::error_code&) { done(Outcome()); });
  });
}

}  // namespace wrenpost::shell
