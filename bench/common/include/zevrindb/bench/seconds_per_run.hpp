#pragma once

#include <chrono>

namespace zevrindb::bench {

// Mean wall time of `fn` over as many calls as fit in 300 ms (at least one),
// for a baseline measured beside a benchmark's own loop.
template <class Fn>
double seconds_per_run(Fn&& fn) {
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    fn();
    ++runs;
    now = Clock::now();
  } while (now - start < std::chrono::milliseconds(300));
  return std::chrono::duration<double>(now - start).count() / runs;
}

}  // namespace zevrindb::bench
