#pragma once

// A coroutine started on an executor and waited for like a pool call: the
// wait may end at a deadline while the coroutine goes on, and a result nobody
// waits for any more is dropped. Whatever the coroutine needs must be owned
// by it, as with start_blocking.

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "zevrindb/core/blocking_pool.hpp"

namespace zevrindb::core {

namespace detail {

template <typename T, typename State>
boost::asio::awaitable<void> settle_call(std::shared_ptr<State> state, boost::asio::awaitable<T> work) {
  try {
    state->value.emplace(co_await std::move(work));
  } catch (...) {
    state->error = std::current_exception();
  }
  state->signal.raise();
}

template <typename T, typename Executor>
BlockingCall<T> spawn_call(const Executor& executor, boost::asio::awaitable<T> work) {
  BlockingCall<T> call;
  boost::asio::co_spawn(executor, settle_call(call.state_, std::move(work)), boost::asio::detached);
  return call;
}

}  // namespace detail

template <typename T, typename Executor>
BlockingCall<T> start_spawned(const Executor& executor, boost::asio::awaitable<T> work) {
  return detail::spawn_call(executor, std::move(work));
}

}  // namespace zevrindb::core
