#pragma once

// A reader-writer lock for coroutines: `co_await lock.read()` and
// `co_await lock.write()` suspend the coroutine, not its thread, so the lock
// may be held across other co_awaits (a statement running on the blocking
// pool). Requests are served in arrival order: a reader that arrives while a
// writer waits queues behind that writer, so a stream of statements cannot
// starve a teardown. Consecutive queued readers are let in together. Guards
// release when dropped and may be moved between coroutines and threads.
//
// The lock must outlive its waiters: a coroutine still queued when it goes
// away is never resumed.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace zevrindb::core {

class AsyncRwLock {
 public:
  template <bool Exclusive>
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    // Whether this guard holds `lock`: the proof a caller hands to code that
    // must run under that lock without taking it a second time.
    bool holds(const AsyncRwLock& lock) const noexcept { return lock_ == &lock; }

    // Early release; the guard then holds nothing.
    void unlock() noexcept {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->release(Exclusive);
    }

   private:
    friend class AsyncRwLock;
    explicit Guard(AsyncRwLock* lock) noexcept : lock_(lock) {}
    AsyncRwLock* lock_;
  };
  using ReadGuard = Guard<false>;
  using WriteGuard = Guard<true>;

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<ReadGuard> read();
  boost::asio::awaitable<WriteGuard> write();
  // The lock now, or none when it would have to wait.
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();
  // How many wait for the lock now: lets a test see that a task has queued.
  std::size_t waiting() const;

 private:
  struct Waiter {
    bool exclusive;
    std::move_only_function<void()> resume;
  };

  bool try_acquire(bool exclusive);
  boost::asio::awaitable<void> acquire(bool exclusive);
  void release(bool exclusive) noexcept;

  mutable std::mutex state_mutex_;
  std::size_t readers_ = 0;  // holders while shared
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace zevrindb::core
