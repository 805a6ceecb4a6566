#pragma once

// Waiting in a test for something another thread or process makes happen,
// where no signal of its own can be awaited: the condition is polled with
// short pauses until it holds or the deadline passes. Never a wait for time
// to pass; a test that needs time to pass moves a ManualClock.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace zevrindb::testing {

// True once `condition` holds; false when `deadline` passes first (the
// condition is asked once more at the deadline).
inline bool wait_until(const std::function<bool()>& condition, std::chrono::steady_clock::time_point deadline) {
  // Short at first, so a quick event costs no latency; capped, so a slow one
  // does not spin on a loaded machine.
  std::chrono::microseconds pause(200);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20'000));
  }
  return condition();
}

inline bool wait_until(const std::function<bool()>& condition, std::chrono::nanoseconds within) {
  return wait_until(condition, std::chrono::steady_clock::now() +
                                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(within));
}

}  // namespace zevrindb::testing
