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
    // The completion runs where the work ends, with no coroutine of its own
    // around the work.
    boost::asio::co_spawn(executor, std::move(work), [state = state_](std::exception_ptr error, T value) {
      if (error) {
        state->error = std::move(error);
      } else {
        state->value.emplace(std::move(value));
      }
      state->signal.raise();
    });
  }

  // The result, or none when `deadline` comes first. No deadline waits for the end.
  boost::asio::awaitable<std::optional<T>> wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    const std::shared_ptr<State> state = state_;
    if (!co_await state->signal.wait(deadline)) co_return std::nullopt;
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(state->value);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zevrindb::core
