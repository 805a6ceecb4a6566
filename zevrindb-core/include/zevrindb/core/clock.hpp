#pragma once

// The one time source of the program: steady and wall time, and a wait on a
// steady deadline. Everything that measures lifetimes, idles, ticks or times
// out holds a shared handle to it, so tests can put in a clock they move by
// hand (testing/manual_clock.hpp).

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace zevrindb::core {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic; wall-clock changes do not move it.
  virtual SteadyTime now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Resumes at `deadline`, at once when it has passed. Cancellable.
  virtual boost::asio::awaitable<void> sleep_until(SteadyTime deadline) = 0;

  // Steady time as a span from the clock's fixed origin, for holders that
  // keep spans rather than time points; never goes back.
  std::chrono::nanoseconds elapsed() const { return now().time_since_epoch(); }
};

// steady_clock, system_clock and the run time's timers; one shared instance.
std::shared_ptr<Clock> system_clock();

// A periodic timer: tick k is due at creation + k periods, so the first tick
// is immediate. Ticks that fell due while the owner was busy come back to
// back; none is skipped and the schedule never shifts.
class Interval {
 public:
  Interval(std::shared_ptr<Clock> clock, std::chrono::nanoseconds period);

  boost::asio::awaitable<void> tick();

 private:
  std::shared_ptr<Clock> clock_;
  std::chrono::nanoseconds period_;
  Clock::SteadyTime start_;
  std::uint64_t next_ = 0;
};

}  // namespace zevrindb::core
