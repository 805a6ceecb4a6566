#pragma once

// Blocking work (driver calls, cancel requests, file I/O) runs on a pool of
// its own so that no thread of the asynchronous run time ever blocks:
//
//   auto listing = run_blocking([driver] { return driver->list_schemas(); });
//   auto rows = co_await std::move(listing);
//
// (Named before the co_await: GCC 12 destroys the captures of a lambda that
// is a temporary inside a co_await expression twice.)
//
// `start_blocking` gives a handle whose wait may end at a deadline while the
// call goes on; a call that nobody waits for any more runs to its end and its
// result is dropped. Whatever the work needs must therefore be owned by it
// (shared pointers, copied texts), never borrowed from the waiter.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/signal.hpp"

namespace zevrindb::core {

// Threads start when work arrives and none is idle, up to the maximum (beyond
// it work queues), and end after `keep_alive` without work. A call that hangs
// holds one thread and never starves the others.
class BlockingPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 512;
  static constexpr std::chrono::milliseconds kDefaultKeepAlive{10'000};

  explicit BlockingPool(std::size_t max_threads = kDefaultMaxThreads,
                        std::chrono::milliseconds keep_alive = kDefaultKeepAlive);
  // Work already submitted still runs; the threads end once the queue is empty.
  // Does not wait for them: a hung call must not hang its owner's teardown.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // The process-wide pool. Never destroyed, so leaving the process does not
  // wait for a call that hangs.
  static BlockingPool& shared();

  void submit(std::move_only_function<void()> work);

  // Threads alive now (running or idle).
  std::size_t thread_count() const;

  // Waits up to `limit` until no call is queued or running; false if one still
  // is. For leaving the process after background closes that nobody awaits.
  bool wait_idle(std::chrono::milliseconds limit) const;

 private:
  struct State;
  static void work_loop(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// A call running on a BlockingPool. An exception thrown by the work is
// rethrown to the waiter that takes the result.
template <typename T>
class BlockingCall {
  struct State {
    Signal signal;  // raised by the pool thread when the call has ended
    std::optional<T> value;
    std::exception_ptr error;
  };

 public:
  // The result, or none when `deadline` comes first (the call goes on, and a
  // later wait can still take its result). No deadline waits for the end.
  boost::asio::awaitable<std::optional<T>> wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    const std::shared_ptr<State> state = state_;
    if (!co_await state->signal.wait(deadline)) co_return std::nullopt;
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(state->value);
  }

  boost::asio::awaitable<T> wait() {
    auto value = co_await wait_until(std::nullopt);
    // Without a deadline only the end of the call ends the wait.
    if (!value) throw std::logic_error("BlockingCall: the wait ended before the call did");
    co_return std::move(*value);
  }

 private:
  template <typename F>
  friend auto start_blocking(BlockingPool& pool, F work) -> BlockingCall<std::invoke_result_t<F&>>;

  BlockingCall() : state_(std::make_shared<State>()) {}
  std::shared_ptr<State> state_;
};

template <typename F>
auto start_blocking(BlockingPool& pool, F work) -> BlockingCall<std::invoke_result_t<F&>> {
  static_assert(!std::is_void_v<std::invoke_result_t<F&>>, "start_blocking needs a result; use run_blocking");
  BlockingCall<std::invoke_result_t<F&>> call;
  pool.submit([state = call.state_, work = std::move(work)]() mutable {
    try {
      state->value.emplace(work());
    } catch (...) {
      state->error = std::current_exception();
    }
    state->signal.raise();
  });
  return call;
}

template <typename F>
auto start_blocking(F work) {
  return start_blocking(BlockingPool::shared(), std::move(work));
}

// Runs `work` on the pool and resumes the caller with its result.
// (The call is named before it is awaited: GCC 12 destroys a closure twice
// when it is built inside a co_await expression.)
template <typename F>
auto run_blocking(BlockingPool& pool, F work) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    auto call = start_blocking(pool, [work = std::move(work)]() mutable {
      work();
      return std::monostate{};
    });
    co_await call.wait();
  } else {
    auto call = start_blocking(pool, std::move(work));
    co_return co_await call.wait();
  }
}

template <typename F>
auto run_blocking(F work) {
  return run_blocking(BlockingPool::shared(), std::move(work));
}

}  // namespace zevrindb::core
