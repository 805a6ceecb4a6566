#pragma once

// Long-lived and bounded work on the shared run time: a coroutine started on a
// strand of its own, with a handle that waits for its end (up to a deadline)
// and aborts it. Dropping the handle leaves the task running.
//
// An abort cancels the body at the wait it is in, or at its next one; work
// that ignores cancellation runs on, and nobody has to wait for it. Waiting
// with a deadline that has already passed still lets the body run once up to
// its first wait, so a step that needs no waiting is never cut off.

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "zevrindb/core/signal.hpp"

namespace zevrindb::core {

using SteadyDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Raised once, from any thread; any number of waiters. Copies share one signal.
using TaskSignal = Signal;

namespace detail {

// The part of a task that does not depend on its result type.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  explicit TaskCore(boost::asio::any_io_executor executor);

  boost::asio::strand<boost::asio::any_io_executor>& strand() noexcept { return strand_; }
  boost::asio::cancellation_slot cancel_slot() noexcept { return cancel_.slot(); }

  // Called by the body before it runs: whatever the body does before its
  // first wait is over before this mark is taken.
  void mark_first_run();
  // The body's end, normal, failed or cancelled; the first call counts. The
  // body reports it in its own last run, the spawn's completion when the
  // body never ran.
  void finish(std::exception_ptr error) noexcept;

  bool done() const noexcept { return ended_.load(std::memory_order_acquire); }
  bool failed() const noexcept { return done() && error_ != nullptr; }
  // What ended the body, once it ended by an exception or an abort.
  std::exception_ptr exception() const noexcept { return done() ? error_ : nullptr; }
  boost::asio::awaitable<bool> wait_until(SteadyDeadline deadline) const;
  void abort();

 private:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::cancellation_signal cancel_;  // emitted only on `strand_`
  std::atomic<bool> finishing_{false};
  std::atomic<bool> ended_{false};
  std::exception_ptr error_;  // written before `ended_`
  std::atomic<bool> ended_in_first_run_{false};
  TaskSignal first_run_;
  TaskSignal finished_;
};

template <typename T>
boost::asio::awaitable<void> run_task_body(std::shared_ptr<TaskCore> core, std::shared_ptr<std::optional<T>> out,
                                           boost::asio::awaitable<T> body) {
  core->mark_first_run();
  std::exception_ptr error;
  try {
    out->emplace(co_await std::move(body));
  } catch (...) {
    error = std::current_exception();
  }
  core->finish(std::move(error));
}

}  // namespace detail

// A started task producing a T (use `SpawnedTask<>` for bodies without a result).
template <typename T = std::monostate>
class SpawnedTask {
 public:
  using Body =
      std::conditional_t<std::is_same_v<T, std::monostate>, boost::asio::awaitable<void>, boost::asio::awaitable<T>>;

  // Starts `body` at once on a new strand of `executor`.
  static SpawnedTask spawn(boost::asio::any_io_executor executor, Body body) {
    auto core = std::make_shared<detail::TaskCore>(std::move(executor));
    auto out = std::make_shared<std::optional<T>>();
    auto wrapped = detail::run_task_body<T>(core, out, adapt(std::move(body)));
    boost::asio::co_spawn(core->strand(), std::move(wrapped),
                          boost::asio::bind_cancellation_slot(core->cancel_slot(), [core](std::exception_ptr error) {
                            core->finish(std::move(error));
                          }));
    return SpawnedTask(std::move(core), std::move(out));
  }

  bool done() const noexcept { return core_->done(); }
  // Ended by an exception or an abort.
  bool failed() const noexcept { return core_->failed(); }
  std::exception_ptr exception() const noexcept { return core_->exception(); }

  // Whether the task has ended, waiting at most until `deadline`.
  boost::asio::awaitable<bool> wait_until(SteadyDeadline deadline) const { return core_->wait_until(deadline); }

  // The result once the body returned; none before, and after a failure or abort.
  std::optional<T> take_result() {
    if (!done() || failed()) return std::nullopt;
    return std::exchange(*out_, std::nullopt);
  }

  void abort() const { core_->abort(); }

 private:
  SpawnedTask(std::shared_ptr<detail::TaskCore> core, std::shared_ptr<std::optional<T>> out)
      : core_(std::move(core)), out_(std::move(out)) {}

  static boost::asio::awaitable<T> adapt(Body body) {
    if constexpr (std::is_same_v<T, std::monostate>) {
      co_await std::move(body);
      co_return std::monostate{};
    } else {
      co_return co_await std::move(body);
    }
  }

  std::shared_ptr<detail::TaskCore> core_;
  std::shared_ptr<std::optional<T>> out_;
};

// Runs `body` as its own task until it ends or `deadline` passes; at the
// deadline the task is aborted and none is returned. When the caller itself
// is cancelled while waiting, the task is aborted too.
template <typename T>
boost::asio::awaitable<std::optional<T>> run_until(boost::asio::any_io_executor executor,
                                                   boost::asio::awaitable<T> body, SteadyDeadline deadline) {
  auto task = SpawnedTask<T>::spawn(std::move(executor), std::move(body));
  struct AbortUnlessDone {
    const SpawnedTask<T>& task;
    ~AbortUnlessDone() {
      if (!task.done()) task.abort();
    }
  } guard{task};
  if (!co_await task.wait_until(deadline)) co_return std::nullopt;
  if (task.failed()) co_return std::nullopt;
  co_return task.take_result();
}

}  // namespace zevrindb::core
