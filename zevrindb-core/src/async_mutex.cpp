#include "zevrindb/core/async_mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "post_to_waiter.hpp"

namespace zevrindb::core {

namespace asio = boost::asio;

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_mutex_);
  return waiters_.size();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto now = try_lock()) co_return std::move(*now);
  auto enqueue = [this](auto handler) {
    // The tracked executor keeps the waiter's run time alive while it waits.
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    std::unique_lock lock(state_mutex_);
    if (!locked_) {
      // Released between try_lock and here.
      locked_ = true;
      lock.unlock();
      asio::post(executor, std::move(handler));
      return;
    }
    waiters_.emplace_back([handler = std::move(handler), executor = std::move(executor)]() mutable {
      detail::post_to_waiter(std::move(executor), std::move(handler));
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(enqueue), asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::release() noexcept {
  std::move_only_function<void()> next;
  {
    std::lock_guard lock(state_mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Ownership passes to the waiter as it stands: `locked_` stays true.
  next();
}

}  // namespace zevrindb::core
