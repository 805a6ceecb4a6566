#include "zevrindb/core/async_rw_lock.hpp"

#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "post_to_waiter.hpp"

namespace zevrindb::core {

namespace asio = boost::asio;

bool AsyncRwLock::try_acquire(bool exclusive) {
  // Only with nobody queued: a newcomer never overtakes a waiter.
  if (writer_ || !waiters_.empty()) return false;
  if (exclusive) {
    if (readers_ > 0) return false;
    writer_ = true;
  } else {
    ++readers_;
  }
  return true;
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  std::lock_guard lock(state_mutex_);
  if (!try_acquire(false)) return std::nullopt;
  return ReadGuard(this);
}

std::size_t AsyncRwLock::waiting() const {
  std::lock_guard lock(state_mutex_);
  return waiters_.size();
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  std::lock_guard lock(state_mutex_);
  if (!try_acquire(true)) return std::nullopt;
  return WriteGuard(this);
}

asio::awaitable<void> AsyncRwLock::acquire(bool exclusive) {
  auto enqueue = [this, exclusive](auto handler) {
    // The tracked executor keeps the waiter's run time alive while it waits.
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    std::unique_lock lock(state_mutex_);
    if (try_acquire(exclusive)) {
      lock.unlock();
      asio::post(executor, std::move(handler));
      return;
    }
    waiters_.push_back(Waiter{exclusive, [handler = std::move(handler), executor = std::move(executor)]() mutable {
                                detail::post_to_waiter(std::move(executor), std::move(handler));
                              }});
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(enqueue), asio::use_awaitable);
}

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  if (auto now = try_read()) co_return std::move(*now);
  co_await acquire(false);
  co_return ReadGuard(this);
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  if (auto now = try_write()) co_return std::move(*now);
  co_await acquire(true);
  co_return WriteGuard(this);
}

void AsyncRwLock::release(bool exclusive) noexcept {
  std::vector<std::move_only_function<void()>> granted;
  {
    std::lock_guard lock(state_mutex_);
    if (exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    if (writer_ || readers_ > 0 || waiters_.empty()) {
      // Readers still hold it (a queued writer waits for the last), or nobody waits.
    } else if (waiters_.front().exclusive) {
      writer_ = true;
      granted.push_back(std::move(waiters_.front().resume));
      waiters_.pop_front();
    } else {
      // Every reader up to the next queued writer goes in together.
      while (!waiters_.empty() && !waiters_.front().exclusive) {
        ++readers_;
        granted.push_back(std::move(waiters_.front().resume));
        waiters_.pop_front();
      }
    }
  }
  // Ownership passes to the waiters as they stand.
  for (auto& resume : granted) resume();
}

}  // namespace zevrindb::core
