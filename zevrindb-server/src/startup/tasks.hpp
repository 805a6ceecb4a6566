#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/spawned_task.hpp"

namespace zevrindb::server {

class ShutdownReceiver;

// The sending end of the one-shot shutdown signal. Dropping it unsent fires
// it too, so a server whose handle is dropped still drains and flushes.
class ShutdownSignal {
 public:
  ShutdownSignal() = default;
  ~ShutdownSignal() { fire(); }
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  void fire() const noexcept { signal_.raise(); }
  ShutdownReceiver receiver() const;

 private:
  core::TaskSignal signal_;
};

class ShutdownReceiver {
 public:
  bool fired() const noexcept { return signal_.raised(); }
  // Resumes once the signal fired; cancellable.
  boost::asio::awaitable<void> wait() const;

 private:
  friend class ShutdownSignal;
  explicit ShutdownReceiver(core::TaskSignal signal) : signal_(std::move(signal)) {}
  core::TaskSignal signal_;
};

inline ShutdownReceiver ShutdownSignal::receiver() const { return ShutdownReceiver(signal_); }

// A task on the shared run time. Dropping the handle leaves it running.
class TaskHandle {
 public:
  static std::shared_ptr<TaskHandle> spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> body) {
    return std::make_shared<TaskHandle>(core::SpawnedTask<>::spawn(std::move(executor), std::move(body)));
  }
  explicit TaskHandle(core::SpawnedTask<> task) : task_(std::move(task)) {}

  bool done() const noexcept { return task_.done(); }
  // Resumes once the task has ended, however it ended; cancellable.
  boost::asio::awaitable<void> join() const;
  // Cancels the task at its next wait; shutdown does not wait for it.
  void abort() const { task_.abort(); }

 private:
  core::SpawnedTask<> task_;
};

}  // namespace zevrindb::server
