#pragma once

#include <chrono>

#include <benchmark/benchmark.h>

namespace zevrindb::bench {

// Runs `ours` and `reference` one after the other in every iteration, so
// that a shared machine's load falls on both alike. The iteration's time is
// ours (the benchmark needs UseManualTime()); counter `counter` is our total
// time over the reference's.
template <class Ours, class Reference>
void paired_rounds(benchmark::State& state, const char* counter, Ours&& ours, Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  double ours_total = 0;
  double reference_total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    ours();
    const auto middle = Clock::now();
    reference();
    const auto end = Clock::now();
    const double took = std::chrono::duration<double>(middle - start).count();
    state.SetIterationTime(took);
    ours_total += took;
    reference_total += std::chrono::duration<double>(end - middle).count();
  }
  state.counters[counter] = reference_total > 0 ? ours_total / reference_total : 0;
}

}  // namespace zevrindb::bench
