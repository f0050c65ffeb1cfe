#pragma once
// Runs a blocking call (a login lookup that may refresh an OAuth token over HTTPS) on the blocking
// pool and awaits it, so the network thread's other coroutines go on meanwhile. Without a pool the
// call runs in place.
#include <functional>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace wrenpost::sync {

template <typename T>
asio::awaitable<T> call_blocking(const std::optional<asio::any_io_executor>& pool, std::function<T()> call) {
  if (!pool) co_return call();
  // The spawned coroutine's value must be default-constructible: it travels in an optional.
  auto job = [](std::function<T()> call) -> asio::awaitable<std::optional<T>> { co_return call(); };
  std::optional<T> done = co_await asio::co_spawn(*pool, job(std::move(call)), asio::use_awaitable);
  co_return std::move(*done);
}

}  // namespace wrenpost::sync
