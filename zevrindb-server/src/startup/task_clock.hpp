#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace zevrindb::server {

// The clocks the background tasks read and wait on; tests drive their own.
class TaskClock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~TaskClock() = default;
  // Monotonic; on this platform it stands still while the computer sleeps.
  virtual SteadyTime now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Resumes at `deadline`, at once when it has passed. Cancellable.
  virtual boost::asio::awaitable<void> sleep_until(SteadyTime deadline) = 0;
};

// steady_clock, system_clock and the run time's timers.
std::shared_ptr<TaskClock> system_task_clock();

// A periodic timer: tick k is due at creation + k periods, so the first tick
// is immediate. Ticks that fell due while the owner was busy come back to
// back; none is skipped and the schedule never shifts.
class Interval {
 public:
  Interval(std::shared_ptr<TaskClock> clock, std::chrono::nanoseconds period);

  boost::asio::awaitable<void> tick();

 private:
  std::shared_ptr<TaskClock> clock_;
  std::chrono::nanoseconds period_;
  TaskClock::SteadyTime start_;
  std::uint64_t next_ = 0;
};

}  // namespace zevrindb::server
