#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace zevrindb::bench {

// The console table, keeping each benchmark's real time per iteration so that
// two benchmarks of the same run can be set against each other once it ends.
// A benchmark is found by its function name ("BM_Driver") or its full name
// ("BM_Driver/10/real_time"); runs that failed or are aggregates are not kept,
// and times in different units compare correctly. With repetitions, a
// benchmark's fastest repetition is kept.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Time of `ours` over time of `theirs`; none when either did not run.
  std::optional<double> ratio(std::string_view ours, std::string_view theirs) const;
  // Prints "<label>: <ratio>" when both ran.
  void print_ratio(std::string_view label, std::string_view ours, std::string_view theirs) const;
  // Prints "<ours> / <theirs> = <ratio>" when both ran.
  void print_ratio_of(std::string_view ours, std::string_view theirs) const;

 private:
  std::map<std::string, double, std::less<>> seconds_;
};

}  // namespace zevrindb::bench
