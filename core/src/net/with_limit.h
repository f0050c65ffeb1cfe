#pragma once
// `op || timer`: runs an asynchronous operation against a timer. When the timer wins, `cancel`
// runs first (it cancels the operation's socket), so the operation ends at once even where an
// operation does not react to per-operation cancellation.
#include <optional>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "util/timeouts.h"

namespace wrenpost::net {

namespace detail {
template <typename Cancel>
asio::awaitable<bool> expire(asio::steady_timer& timer, Cancel cancel) {
  auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (!ec) cancel();
  co_return true;
}
}  // namespace detail

// The operation's value, or nothing when the limit ran out first.
template <typename T, typename Cancel>
asio::awaitable<std::optional<T>> with_limit(asio::awaitable<T> op, Millis limit, Cancel cancel) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(op) || detail::expire(timer, std::move(cancel)));
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return std::nullopt;
}

}  // namespace wrenpost::net
