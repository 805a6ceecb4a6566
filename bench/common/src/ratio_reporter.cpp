/*
 * Notes each benchmark's seconds per iteration as the console table is printed, and divides two of
 * them on request once the benchmarks have run.
 */
#include "zevrindb/bench/ratio_reporter.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zevrindb::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    // Undoes the scaling to the run's unit: 2 ms is kept as 0.002 and can be set against a time in
    // microseconds.
    const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // Of several repetitions the fastest counts: on a shared machine the
    // others mostly measure what else ran.
    for (const std::string& name : {run.run_name.function_name, run.benchmark_name()}) {
      const auto [at, added] = seconds_.try_emplace(name, seconds);
      // Without repetitions the latest run wins, so a function name shared by several arguments
      // holds the last one's time.
      if (!added) at->second = run.repetitions > 1 ? std::min(at->second, seconds) : seconds;
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

std::optional<double> RatioReporter::ratio(std::string_view ours, std::string_view theirs) const {
  const auto a = seconds_.find(ours);
  const auto b = seconds_.find(theirs);
  // A zero divisor gives no ratio, just like a missing benchmark.
  if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return std::nullopt;
  return a->second / b->second;
}

void RatioReporter::print_ratio(std::string_view label, std::string_view ours, std::string_view theirs) const {
  if (const auto value = ratio(ours, theirs)) fmt::print("{}: {:.2f}\n", label, *value);
}

void RatioReporter::print_ratio_of(std::string_view ours, std::string_view theirs) const {
  if (const auto value = ratio(ours, theirs)) fmt::print("{} / {} = {:.2f}\n", ours, theirs, *value);
}

}  // namespace zevrindb::bench
