#pragma once

// Two ways of doing the same work timed side by side in one benchmark: each
// iteration runs both, alternating which goes first, so that both see the
// same load on a shared machine. The mean time of each and their ratio are
// set as counters, which the median of repetitions then reports.

#include <chrono>

#include <benchmark/benchmark.h>

namespace zevrindb::bench {

struct PairedCounters {
  const char* ours;       // milliseconds per run of ours
  const char* reference;  // milliseconds per run of the reference
  const char* ratio;      // ours / reference
};

// `ours` and `reference` return false after calling state.SkipWithError.
template <class Ours, class Reference>
void run_paired(benchmark::State& state, const PairedCounters& names, Ours&& ours, Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  double ours_seconds = 0;
  double reference_seconds = 0;
  long runs = 0;
  const auto timed = [](auto& fn, double& total) {
    const auto start = Clock::now();
    const bool ok = fn();
    total += std::chrono::duration<double>(Clock::now() - start).count();
    return ok;
  };
  for (auto _ : state) {
    const bool ok = runs % 2 == 0 ? timed(ours, ours_seconds) && timed(reference, reference_seconds)
                                  : timed(reference, reference_seconds) && timed(ours, ours_seconds);
    if (!ok) break;
    ++runs;
  }
  if (state.error_occurred() || runs == 0 || reference_seconds <= 0) return;
  state.counters[names.ours] = 1e3 * ours_seconds / static_cast<double>(runs);
  state.counters[names.reference] = 1e3 * reference_seconds / static_cast<double>(runs);
  state.counters[names.ratio] = ours_seconds / reference_seconds;
}

}  // namespace zevrindb::bench
