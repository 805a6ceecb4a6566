#include "zevrindb/sdk/spawned_task.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace zevrindb::sdk {

namespace asio = boost::asio;
using boost::system::error_code;

struct TaskSignal::Impl {
  using Completion = std::move_only_function<void(error_code)>;

  std::mutex mutex;
  bool raised = false;
  std::uint64_t next_id = 0;
  std::vector<std::pair<std::uint64_t, Completion>> waiters;

  // Completes one pending wait with `ec`; nothing when it already completed.
  void complete(std::uint64_t id, error_code ec) {
    Completion taken;
    {
      std::lock_guard lock(mutex);
      const auto found = std::find_if(waiters.begin(), waiters.end(), [id](const auto& w) { return w.first == id; });
      if (found == waiters.end()) return;
      taken = std::move(found->second);
      waiters.erase(found);
    }
    taken(ec);
  }
};

namespace {

template <typename Token>
auto async_wait_raised(std::shared_ptr<TaskSignal::Impl> impl, Token&& token) {
  return asio::async_initiate<Token, void(error_code)>(
      [impl](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Tracked work keeps the waiter's run time alive while it waits.
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        TaskSignal::Impl::Completion complete = [handler = std::move(handler),
                                                 work = std::move(work)](error_code ec) mutable {
          asio::post(work, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
        };
        std::unique_lock lock(impl->mutex);
        if (impl->raised) {
          lock.unlock();
          complete(error_code());
          return;
        }
        const std::uint64_t id = impl->next_id++;
        impl->waiters.emplace_back(id, std::move(complete));
        lock.unlock();
        if (slot.is_connected()) {
          slot.assign([impl, id](asio::cancellation_type) { impl->complete(id, asio::error::operation_aborted); });
        }
      },
      token);
}

}  // namespace

TaskSignal::TaskSignal() : impl_(std::make_shared<Impl>()) {}

void TaskSignal::raise() const noexcept {
  std::vector<std::pair<std::uint64_t, Impl::Completion>> taken;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->raised = true;
    taken.swap(impl_->waiters);
  }
  for (auto& [id, complete] : taken) complete(error_code());
}

bool TaskSignal::raised() const noexcept {
  std::lock_guard lock(impl_->mutex);
  return impl_->raised;
}

asio::awaitable<bool> TaskSignal::wait(SteadyDeadline deadline) const {
  auto impl = impl_;
  // Operations are named before they are awaited: GCC 12 may destroy
  // temporaries of a co_await expression twice.
  if (!deadline) {
    auto raised = async_wait_raised(impl, asio::use_awaitable);
    co_await std::move(raised);
    co_return true;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
  auto group =
      asio::experimental::make_parallel_group(async_wait_raised(impl, asio::deferred), timer.async_wait(asio::deferred));
  auto first = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, received, expired] = co_await std::move(first);
  (void)order;
  if (!received) co_return true;
  // Neither ended on its own: the waiter itself was cancelled.
  if (expired) throw boost::system::system_error(expired);
  co_return false;
}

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

}  // namespace zevrindb::sdk
