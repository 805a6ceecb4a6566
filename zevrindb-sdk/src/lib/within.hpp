#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zevrindb::sdk::detail {

// The step's result, or none when `limit` passed first. The step is then
// cancelled at its wait; blocking work it started runs on and its result
// (a driver, say) is dropped when it ends.
template <typename T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> step, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto expiry = timer.async_wait(boost::asio::use_awaitable);
  auto race = std::move(step) || std::move(expiry);
  auto first = co_await std::move(race);
  if (first.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace zevrindb::sdk::detail
