#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace zevrindb::testing {

namespace detail {
template <typename T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> work, std::optional<T>& out) {
  out.emplace(co_await std::move(work));
}
inline boost::asio::awaitable<void> store_result(boost::asio::awaitable<void> work, std::optional<bool>& out) {
  co_await std::move(work);
  out.emplace(true);
}
}  // namespace detail

// Runs one coroutine to its end on a private run time of the calling thread,
// with whatever it started there, and hands back its result or rethrows what
// it threw. The result need not be default-constructible.
template <typename T>
T run_sync(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, detail::store_result(std::move(work), result),
                        [&](std::exception_ptr error) { failure = std::move(error); });
  io.run();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace zevrindb::testing
