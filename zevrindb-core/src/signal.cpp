#include "zevrindb/core/signal.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "post_to_waiter.hpp"

namespace zevrindb::core {

namespace asio = boost::asio;
using boost::system::error_code;

struct Signal::Impl {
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

// `fallback` is the waiter's own executor: a handler without one would otherwise complete through the process-wide
// system executor, whose queue can outlive the waiter's run time and then touch it at exit. With `timer`, its expiry
// ends the wait with asio::error::timed_out; the waiter cancels it once resumed.
template <typename Token>
auto async_wait_raised(std::shared_ptr<Signal::Impl> impl, asio::any_io_executor fallback, asio::steady_timer* timer,
                       Token&& token) {
  return asio::async_initiate<Token, void(error_code)>(
      [impl, fallback, timer](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Tracked work keeps the waiter's run time alive while it waits.
        auto work =
            asio::prefer(asio::get_associated_executor(handler, fallback), asio::execution::outstanding_work.tracked);
        Signal::Impl::Completion complete = [handler = std::move(handler),
                                             work = std::move(work)](error_code ec) mutable {
          detail::post_to_waiter(std::move(work),
                                 [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
        };
        std::unique_lock lock(impl->mutex);
        if (impl->raised) {
          lock.unlock();
          complete(error_code());
          return;
        }
        const std::uint64_t id = impl->next_id++;
        // The timer and the cancellation slot are set up before the lock is let
        // go: once it is, a raise on another thread may resume the waiter,
        // which then cancels and destroys its timer.
        if (timer != nullptr) {
          timer->async_wait([impl, id](error_code ec) {
            if (!ec) impl->complete(id, asio::error::timed_out);
          });
        }
        if (slot.is_connected()) {
          slot.assign([impl, id](asio::cancellation_type) { impl->complete(id, asio::error::operation_aborted); });
        }
        impl->waiters.emplace_back(id, std::move(complete));
      },
      token);
}

}  // namespace

Signal::Signal() : impl_(std::make_shared<Impl>()) {}

void Signal::raise() const noexcept {
  std::vector<std::pair<std::uint64_t, Impl::Completion>> taken;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->raised = true;
    taken.swap(impl_->waiters);
  }
  for (auto& [id, complete] : taken) complete(error_code());
}

bool Signal::raised() const noexcept {
  std::lock_guard lock(impl_->mutex);
  return impl_->raised;
}

asio::awaitable<bool> Signal::wait(std::optional<std::chrono::steady_clock::time_point> deadline) const {
  auto impl = impl_;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Operations are named before they are awaited: GCC 12 may destroy
  // temporaries of a co_await expression twice.
  if (!deadline) {
    auto raised = async_wait_raised(impl, executor, nullptr, asio::use_awaitable);
    co_await std::move(raised);
    co_return true;
  }
  // One timer and no parallel group: the statement path waits here once per
  // statement, and a group's bookkeeping and extra handler rounds cost more
  // than the wait itself.
  asio::steady_timer timer(executor, *deadline);
  error_code ended;
  auto raised = async_wait_raised(impl, executor, &timer, asio::redirect_error(asio::use_awaitable, ended));
  co_await std::move(raised);
  timer.cancel();
  if (!ended) co_return true;
  if (ended == asio::error::timed_out) co_return false;
  // The waiter itself was cancelled.
  throw boost::system::system_error(ended);
}

}  // namespace zevrindb::core
