// The reasoning filter over a long streamed reply whose reasoning block opens
// after visible text and never closes: the case where the filter must keep
// everything pending. Each push must cost the size of its piece, not of what
// is pending, so the ratio to a plain copy of the same pieces stays flat from
// 1 MB to 10 MB. Both run in every iteration:
//   vs_copy  filter time / copy time          goal: vs_copy <= 2

#include <malloc.h>

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "zevrindb/ai/reasoning_filter.hpp"
#include "zevrindb/bench/paired_rounds.hpp"

namespace {

constexpr std::size_t kPiece = 64;
constexpr std::int64_t kOneMB = 1'000'000;
constexpr std::int64_t kTenMB = 10'000'000;

std::string reply(std::int64_t bytes) {
  std::string text = "Here is the query you asked for. <think>";
  while (static_cast<std::int64_t>(text.size()) < bytes) text += "considering the join order once more, ";
  text.resize(static_cast<std::size_t>(bytes));
  return text;
}

void BM_Push(benchmark::State& state) {
  const std::string text = reply(state.range(0));
  zevrindb::bench::paired_rounds(
      state, "vs_copy",
      [&] {
        auto filter = zevrindb::ai::ReasoningFilter::for_model("gpt-6-luna");
        std::size_t released = 0;
        for (std::size_t pos = 0; pos < text.size(); pos += kPiece) {
          released += filter.push(std::string_view(text).substr(pos, kPiece)).size();
        }
        released += filter.finish().size();
        benchmark::DoNotOptimize(released);
      },
      // The floor: the same pieces appended to one growing text.
      [&] {
        std::string pending;
        for (std::size_t pos = 0; pos < text.size(); pos += kPiece)
          pending.append(std::string_view(text).substr(pos, kPiece));
        benchmark::DoNotOptimize(pending.data());
      });
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Push)->Arg(kOneMB)->Arg(kTenMB)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // Both sides reuse the heap between iterations: a fresh mapping per
  // iteration would time the machine's page faults, not the filter.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
