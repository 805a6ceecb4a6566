#pragma once

// A mutex for coroutines: `co_await mutex.lock()` suspends the coroutine, not
// its thread, until the mutex is free, so it may be held across other
// co_awaits (storage I/O). Waiters get it in arrival order; an unlock hands it
// straight to the next waiter, resumed through its own executor. The guard
// unlocks when dropped and may be moved between coroutines and threads.
//
// The mutex must outlive its waiters: a coroutine still queued when it goes
// away is never resumed.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace zevrindb::core {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    // Early release; the guard then holds nothing.
    void unlock() noexcept {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->release();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock();
  // The mutex now, or none when it is held.
  std::optional<Guard> try_lock();
  // How many wait for the mutex now: lets a test see that a task has queued.
  std::size_t waiting() const;

 private:
  void release() noexcept;

  mutable std::mutex state_mutex_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;  // each resumes one lock()
};

}  // namespace zevrindb::core
