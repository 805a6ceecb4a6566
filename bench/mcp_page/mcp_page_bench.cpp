// Paging a result for an MCP client against writing it once: the page must
// measure every item it keeps (json_len) and stop at the 1 MiB budget, so its
// cost should stay near one compact serialisation of the same rows. The
// second case pages a result whose first row holds a 3 MB text and must be
// shrunk (at most 21 halvings). Goal: both at most twice the serialisation.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/core/entities/mcp_paging.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace {

using zevrindb::core::CellValue;
using zevrindb::core::McpPageMeta;
using zevrindb::core::Row;

constexpr std::uint64_t kByteBudget = 1'048'576;
constexpr std::uint32_t kRowBudget = 10'000;

// Eight cells of every kind per row, about 110 bytes of JSON each, so the
// byte budget ends the page a little after 9,000 rows.
const std::vector<Row>& mixed_rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> out;
    out.reserve(10'000);
    for (int i = 0; i < 10'000; ++i) {
      out.push_back({
          CellValue::integer(i * 7919LL),
          CellValue::floating(i * 0.37 + 0.01),
          CellValue::text("customer-" + std::to_string(i)),
          CellValue::text("line \"two\"\twith tab " + std::to_string(i % 97)),
          CellValue::null(),
          CellValue::boolean(i % 3 == 0),
          CellValue::bytes({static_cast<std::uint8_t>(i), 0, 255, 10}),
          CellValue::json(zevrindb::core::json::JsonObject{{"k", i % 11}, {"tag", "x"}}),
      });
    }
    return out;
  }();
  return rows;
}

const std::vector<Row>& rows_with_large_first() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> out;
    out.push_back({CellValue::integer(1), CellValue::text(std::string(3'000'000, 'z'))});
    const auto& rest = mixed_rows();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }();
  return rows;
}

void BM_Serialise(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = zevrindb::core::json::to_compact(mixed_rows());
    benchmark::DoNotOptimize(text);
  }
}

// paginate consumes its input, so each run starts from an untimed copy.
void page_of(benchmark::State& state, const std::vector<Row>& source) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Row> rows = source;
    state.ResumeTiming();
    auto page = McpPageMeta::paginate(std::move(rows), kRowBudget, kByteBudget, 0, false, 0);
    benchmark::DoNotOptimize(page);
    state.PauseTiming();
    page = {};
    state.ResumeTiming();
  }
}

void BM_Paginate(benchmark::State& state) { page_of(state, mixed_rows()); }
void BM_PaginateShrinkFirst(benchmark::State& state) { page_of(state, rows_with_large_first()); }

BENCHMARK(BM_Serialise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paginate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaginateShrinkFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  rows_with_large_first();  // built before any timing
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("paginate 10,000 mixed rows / one compact serialisation", "BM_Paginate", "BM_Serialise");
  reporter.print_ratio("paginate with a 3 MB first row / one compact serialisation", "BM_PaginateShrinkFirst",
                       "BM_Serialise");
  benchmark::Shutdown();
  return 0;
}
