/*
 * Keeps a steady and a wall time that stand still until a test moves them. sleep_until lists the
 * coroutine with its deadline and a signal; advance moves both times and raises the signals that
 * are due. mutex_ guards the times and the list, and changed_ tells wait_for_sleepers to count
 * again.
 */
#include "support/manual_task_clock.hpp"

#include <algorithm>

namespace zevrindb::server::testing {

ManualTaskClock::ManualTaskClock()
    : now_(SteadyTime(std::chrono::hours(1000))),
      wall_(WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1))) {}

TaskClock::SteadyTime ManualTaskClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

TaskClock::WallTime ManualTaskClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

boost::asio::awaitable<void> ManualTaskClock::sleep_until(SteadyTime deadline) {
  sdk::TaskSignal wake;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // A deadline already reached returns without suspending or being listed.
    if (deadline <= now_) co_return;
    id = next_id_++;
    sleepers_.push_back({id, deadline, wake});
  }
  changed_.notify_all();
  // Drops the entry however the coroutine ends, also when it is destroyed while suspended. After
  // advance has removed the entry, forget finds nothing to erase.
  struct Forget {
    ManualTaskClock* clock;
    std::uint64_t id;
    ~Forget() { clock->forget(id); }
  } forget{this, id};
  auto woken = wake.wait();
  co_await std::move(woken);
}

void ManualTaskClock::forget(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(sleepers_, [id](const Sleeper& s) { return s.id == id; });
  }
  changed_.notify_all();
}

void ManualTaskClock::advance(std::chrono::nanoseconds by) {
  std::vector<Sleeper> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    wall_ += by;
    // A deadline equal to the new time is due: a sleeper set for 5 s ahead wakes on advance(5s).
    // The stable partition keeps the waking order the same as the order of listing.
    const auto split = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                             [this](const Sleeper& s) { return s.deadline > now_; });
    due.assign(split, sleepers_.end());
    sleepers_.erase(split, sleepers_.end());
  }
  changed_.notify_all();
  // Raised after the lock is released, because a resumed sleeper runs forget, which takes mutex_
  // itself.
  for (const auto& sleeper : due) sleeper.wake.raise();
}

// The steady time stays put, so a wall clock jump makes no sleeper due.
void ManualTaskClock::shift_wall(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += by;
}

std::size_t ManualTaskClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

// Waits in real time, at most 10 s, for exactly `count` sleepers; false means the time ran out.
bool ManualTaskClock::wait_for_sleepers(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_.size() == count; });
}

}  // namespace zevrindb::server::testing
