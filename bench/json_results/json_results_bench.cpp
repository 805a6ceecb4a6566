// Writing a large result: our compact writer against nlohmann::json::dump of
// the same data, and json_len against the compact writer. Prints the ratios
// after the usual table.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace {

using zevrindb::core::CellValue;
using zevrindb::core::Column;
using zevrindb::core::ExecutionResult;
using zevrindb::core::QueryResult;

constexpr int kRows = 50'000;

// Eight mixed cells per row: integers, floats, short and escaped text, null,
// a boolean, bytes and a JSON document.
const QueryResult& sample() {
  static const QueryResult result = [] {
    QueryResult r;
    for (const char* name : {"id", "price", "name", "note", "deleted_at", "active", "blob", "meta"}) {
      r.columns.push_back(Column{name, "text", true, std::nullopt, false});
    }
    r.rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      r.rows.push_back({
          CellValue::integer(i * 7919LL),
          CellValue::floating(i * 0.37 + 0.01),
          CellValue::text("customer-" + std::to_string(i)),
          CellValue::text("line one\nline \"two\"\twith tab " + std::to_string(i % 97)),
          CellValue::null(),
          CellValue::boolean(i % 3 == 0),
          CellValue::bytes({static_cast<std::uint8_t>(i), 0, 255, 10}),
          CellValue::json(zevrindb::core::json::JsonObject{{"k", i % 11}, {"tag", "x"}}),
      });
    }
    r.total_rows = kRows;
    return r;
  }();
  return result;
}

const nlohmann::ordered_json& sample_as_nlohmann() {
  static const nlohmann::ordered_json value = [] {
    const QueryResult& r = sample();
    nlohmann::ordered_json out;
    out["type"] = "rows";
    auto& columns = out["columns"] = nlohmann::ordered_json::array();
    for (const Column& c : r.columns) {
      columns.push_back({{"name", c.name}, {"data_type", c.data_type}, {"nullable", c.nullable},
                         {"default_value", nullptr}, {"is_primary_key", c.is_primary_key}});
    }
    auto& rows = out["rows"] = nlohmann::ordered_json::array();
    for (int i = 0; i < kRows; ++i) {
      rows.push_back({i * 7919LL, i * 0.37 + 0.01, "customer-" + std::to_string(i),
                      "line one\nline \"two\"\twith tab " + std::to_string(i % 97), nullptr, i % 3 == 0,
                      {static_cast<std::uint8_t>(i), 0, 255, 10}, {{"k", i % 11}, {"tag", "x"}}});
    }
    out["total_rows"] = kRows;
    out["truncated"] = false;
    out["execution_time_ms"] = 0;
    return out;
  }();
  return value;
}

void BM_CompactWriter(benchmark::State& state) {
  const ExecutionResult result{sample()};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = zevrindb::core::json::to_compact(result);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_CompactWriter)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  const auto& value = sample_as_nlohmann();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = value.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

void BM_JsonLen(benchmark::State& state) {
  const ExecutionResult result{sample()};
  for (auto _ : state) benchmark::DoNotOptimize(zevrindb::core::json_len::json_len(result));
}
BENCHMARK(BM_JsonLen)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both writers must write the same data (nlohmann's float digits are not
  // always the shortest, so the texts are compared as values), and json_len
  // must count our text exactly.
  const std::string ours = zevrindb::core::json::to_compact(ExecutionResult{sample()});
  if (nlohmann::ordered_json::parse(ours) != sample_as_nlohmann() ||
      ours.size() != zevrindb::core::json_len::json_len(ExecutionResult{sample()})) {
    std::fprintf(stderr, "the writers disagree\n");
    return 1;
  }
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio_of("BM_CompactWriter", "BM_NlohmannDump");
  reporter.print_ratio_of("BM_JsonLen", "BM_CompactWriter");
  benchmark::Shutdown();
  return 0;
}
