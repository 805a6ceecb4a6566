#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zevrindb::driver_oracle {

// A blocking mutex that grants in arrival order, so statements on one
// connection run in the order they asked.
class FairMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;     // guarded by mutex_
  std::uint64_t serving_ = 0;  // guarded by mutex_
};

}  // namespace zevrindb::driver_oracle
