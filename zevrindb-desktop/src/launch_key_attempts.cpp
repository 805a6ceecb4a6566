#include "launch_key_attempts.hpp"

#include <algorithm>
#include <iterator>

namespace zevrindb_desktop {

LaunchKeyAttempts::LaunchKeyAttempts(Clock clock) : clock_(std::move(clock)) {}

bool LaunchKeyAttempts::allowed(const std::string& address) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const auto it = records_.find(address);
  return it == records_.end() || now >= it->second.held_until;
}

bool LaunchKeyAttempts::failed(const std::string& address) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  if (records_.size() > kSweepAbove) {
    std::erase_if(records_, [&](const auto& entry) {
      return now >= entry.second.held_until && now - entry.second.last_failure >= kForgiveAfter;
    });
  }
  Record& record = records_[address];
  if (now - record.last_failure >= kForgiveAfter) record = Record{};
  const bool first = record.last_failure == std::chrono::steady_clock::time_point{};
  record.last_failure = now;
  if (record.in_second == 0 || now - record.second_began >= std::chrono::seconds(1)) {
    record.second_began = now;
    record.in_second = 0;
  }
  if (++record.in_second <= kFreePerSecond) return first;
  record.hold = record.hold == std::chrono::steady_clock::duration{}
                    ? std::chrono::steady_clock::duration(kFirstHold)
                    : std::min<std::chrono::steady_clock::duration>(record.hold * 2, kLongestHold);
  record.held_until = now + record.hold;
  record.in_second = 0;
  return true;
}

}  // namespace zevrindb_desktop
