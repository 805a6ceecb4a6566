#pragma once

// A coroutine started on an executor and waited for as a BlockingCall is: the
// wait may end at a deadline while the coroutine goes on, and a result nobody
// waits for any more is dropped. Whatever the coroutine needs must be owned
// by it, as with start_blocking.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "zevrindb/core/signal.hpp"

namespace zevrindb::core {

template <typename T>
class SpawnedCall {
  struct State {
    Signal signal;  // raised when the coroutine has ended
    std::optional<T> value;
    std::exception_ptr error;
  };

 public:
  template <typename Executor>
  SpawnedCall(const Executor& executor, boost::asio::awaitable<T> work) : state_(std::make_shared<State>()) {
    boost::asio::co_spawn(executor, settle(state_, std::move(work)), boost::asio::detached);
  }

  // The result, or none when `deadline` comes first. No deadline waits for the end.
  boost::asio::awaitable<std::optional<T>> wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    const std::shared_ptr<State> state = state_;
    if (!co_await state->signal.wait(deadline)) co_return std::nullopt;
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(state->value);
  }

 private:
  static boost::asio::awaitable<void> settle(std::shared_ptr<State> state, boost::asio::awaitable<T> work) {
    try {
      state->value.emplace(co_await std::move(work));
    } catch (...) {
      state->error = std::current_exception();
    }
    state->signal.raise();
  }

  std::shared_ptr<State> state_;
};

}  // namespace zevrindb::core
