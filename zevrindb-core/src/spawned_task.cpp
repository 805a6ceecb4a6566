#include "zevrindb/core/spawned_task.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/post.hpp>

namespace zevrindb::core {

namespace asio = boost::asio;

namespace detail {

TaskCore::TaskCore(asio::any_io_executor executor) : strand_(asio::make_strand(std::move(executor))) {}

void TaskCore::mark_first_run() {
  // Posted from the strand, so it runs once the body's first run is over.
  asio::post(strand_, [self = shared_from_this()] {
    self->ended_in_first_run_ = self->done();
    self->first_run_.raise();
  });
}

void TaskCore::finish(std::exception_ptr error) noexcept {
  if (finishing_.exchange(true)) return;
  error_ = std::move(error);
  ended_.store(true, std::memory_order_release);
  ended_in_first_run_ = ended_in_first_run_ || !first_run_.raised();
  first_run_.raise();
  finished_.raise();
}

asio::awaitable<bool> TaskCore::wait_until(SteadyDeadline deadline) const {
  // With the deadline already passed, only the first run decides: an end
  // that merely came before this waiter looked must not count.
  const bool passed = deadline && *deadline <= std::chrono::steady_clock::now();
  if (!passed && co_await finished_.wait(deadline)) co_return true;
  // The deadline passed; it counts only once the body had its first run.
  auto first_run = first_run_.wait();
  co_await std::move(first_run);
  co_return ended_in_first_run_.load();
}

void TaskCore::abort() {
  asio::post(strand_, [self = shared_from_this()] { self->cancel_.emit(asio::cancellation_type::terminal); });
}

}  // namespace detail

}  // namespace zevrindb::core
