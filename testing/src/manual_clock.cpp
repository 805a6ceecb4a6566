#include "zevrindb/testing/manual_clock.hpp"

#include <algorithm>

namespace zevrindb::testing {

ManualClock::ManualClock(std::chrono::nanoseconds start)
    : now_(SteadyTime(start)), wall_(WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1))) {}

core::Clock::SteadyTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

core::Clock::WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

boost::asio::awaitable<void> ManualClock::sleep_until(SteadyTime deadline) {
  core::Signal wake;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (deadline <= now_) co_return;
    id = next_id_++;
    sleepers_.push_back({id, deadline, wake});
  }
  changed_.notify_all();
  struct Forget {
    ManualClock* clock;
    std::uint64_t id;
    ~Forget() { clock->forget(id); }
  } forget{this, id};
  auto woken = wake.wait();
  co_await std::move(woken);
}

void ManualClock::forget(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(sleepers_, [id](const Sleeper& s) { return s.id == id; });
  }
  changed_.notify_all();
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::vector<Sleeper> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    wall_ += by;
    const auto split = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                             [this](const Sleeper& s) { return s.deadline > now_; });
    due.assign(split, sleepers_.end());
    sleepers_.erase(split, sleepers_.end());
  }
  changed_.notify_all();
  for (const auto& sleeper : due) sleeper.wake.raise();
}

void ManualClock::shift_wall(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += by;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

bool ManualClock::wait_for_sleepers(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_.size() == count; });
}

bool ManualClock::wait_for_sleepers(std::size_t count, SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
    return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(),
                                                  [&](const Sleeper& s) { return s.deadline == deadline; })) == count;
  });
}

}  // namespace zevrindb::testing
