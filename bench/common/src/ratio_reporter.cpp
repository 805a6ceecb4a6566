#include "zevrindb/bench/ratio_reporter.hpp"

#include <fmt/format.h>

namespace zevrindb::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    seconds_[run.run_name.function_name] = seconds;
    seconds_[run.benchmark_name()] = seconds;
  }
  ConsoleReporter::ReportRuns(runs);
}

std::optional<double> RatioReporter::ratio(std::string_view ours, std::string_view theirs) const {
  const auto a = seconds_.find(ours);
  const auto b = seconds_.find(theirs);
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
