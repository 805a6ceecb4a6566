#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/signal.hpp"

namespace zevrindb::testing {

// A clock that moves only when the test moves it: lifetimes, idles, ticks and
// time-outs run without sleeping. Sleepers wake when the steady time reaches
// their deadline.
class ManualClock final : public core::Clock {
 public:
  explicit ManualClock(std::chrono::nanoseconds start = std::chrono::hours(1000));

  SteadyTime now() const override;
  WallTime wall_now() const override;
  boost::asio::awaitable<void> sleep_until(SteadyTime deadline) override;

  // Moves both clocks, waking the sleepers that are then due.
  void advance(std::chrono::nanoseconds by);
  // Moves the wall clock alone (negative: set back).
  void shift_wall(std::chrono::nanoseconds by);

  std::size_t sleepers() const;
  // Blocks until exactly `count` tasks sleep on the clock; false after 10 s.
  bool wait_for_sleepers(std::size_t count);
  // The same, counting only the tasks that sleep until `deadline`. A cancelled
  // sleep counts until its task has resumed.
  bool wait_for_sleepers(std::size_t count, SteadyTime deadline);

 private:
  struct Sleeper {
    std::uint64_t id;
    SteadyTime deadline;
    core::Signal wake;
  };
  void forget(std::uint64_t id);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  SteadyTime now_;
  WallTime wall_;
  std::uint64_t next_id_ = 0;
  std::vector<Sleeper> sleepers_;
};

}  // namespace zevrindb::testing
