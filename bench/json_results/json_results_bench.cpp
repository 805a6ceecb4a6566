// Writing a large result: our compact writer against nlohmann::json::dump of
// the same rows, and json_len against the compact writer, on three result
// sets: mixed cells of every kind, many short cells, and long texts. After the
// table the shared ratio reporter prints the ratios (goal: the compact writer
// at most half the time of dump on the short cells and the long texts).
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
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

// One result set: our rows and the same rows as nlohmann's value.
struct Sample {
  const char* name;
  QueryResult rows;
  nlohmann::ordered_json value;
};

nlohmann::ordered_json result_object(const QueryResult& r, nlohmann::ordered_json rows) {
  nlohmann::ordered_json out;
  out["type"] = "rows";
  auto& columns = out["columns"] = nlohmann::ordered_json::array();
  for (const Column& c : r.columns) {
    columns.push_back({{"name", c.name},
                       {"data_type", c.data_type},
                       {"nullable", c.nullable},
                       {"default_value", nullptr},
                       {"is_primary_key", c.is_primary_key}});
  }
  out["rows"] = std::move(rows);
  out["total_rows"] = r.rows.size();
  out["truncated"] = false;
  out["execution_time_ms"] = 0;
  return out;
}

QueryResult with_columns(std::initializer_list<const char*> names) {
  QueryResult r;
  for (const char* name : names) r.columns.push_back(Column{name, "text", true, std::nullopt, false});
  return r;
}

// Eight mixed cells per row: integers, floats, short and escaped text, null,
// a boolean, bytes and a JSON document.
Sample mixed() {
  constexpr int kRows = 50'000;
  QueryResult r = with_columns({"id", "price", "name", "note", "deleted_at", "active", "blob", "meta"});
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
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
    rows.push_back({i * 7919LL,
                    i * 0.37 + 0.01,
                    "customer-" + std::to_string(i),
                    "line one\nline \"two\"\twith tab " + std::to_string(i % 97),
                    nullptr,
                    i % 3 == 0,
                    {static_cast<std::uint8_t>(i), 0, 255, 10},
                    {{"k", i % 11}, {"tag", "x"}}});
  }
  r.total_rows = kRows;
  return {"mixed", r, result_object(r, std::move(rows))};
}

// Many short cells: sixteen small integers, codes, flags and nulls per row.
Sample short_cells() {
  constexpr int kRows = 40'000;
  QueryResult r = with_columns({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"});
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  r.rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    std::vector<CellValue> row;
    nlohmann::ordered_json json_row = nlohmann::ordered_json::array();
    for (int c = 0; c < 16; ++c) {
      switch (c % 4) {
        case 0:
          row.push_back(CellValue::integer(i % 1000 + c));
          json_row.push_back(i % 1000 + c);
          break;
        case 1: {
          const std::string code = fmt::format("k{}", (i + c) % 100);
          row.push_back(CellValue::text(code));
          json_row.push_back(code);
          break;
        }
        case 2:
          row.push_back(CellValue::boolean((i + c) % 2 == 0));
          json_row.push_back((i + c) % 2 == 0);
          break;
        default:
          row.push_back(CellValue::null());
          json_row.push_back(nullptr);
          break;
      }
    }
    r.rows.push_back(std::move(row));
    rows.push_back(std::move(json_row));
  }
  r.total_rows = kRows;
  return {"short cells", r, result_object(r, std::move(rows))};
}

// Long texts: three cells of 1 to 4 KiB of prose per row, with the odd quote,
// backslash, tab and line break to escape.
Sample long_texts() {
  constexpr int kRows = 2'000;
  const std::string sentence = "The quick brown fox jumps over the lazy dog near the river bank. ";
  QueryResult r = with_columns({"id", "title", "body", "notes"});
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  r.rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    std::string body;
    for (int k = 0; k < 16 + i % 48; ++k) body += sentence;
    body += "Quote \"here\", path C:\\data\\file, tab\tand a line\nbreak.";
    std::string notes(1024 + i % 1024, 'n');
    const std::string title = fmt::format("Title number {}", i);
    r.rows.push_back({CellValue::integer(i), CellValue::text(title), CellValue::text(body), CellValue::text(notes)});
    rows.push_back({i, title, body, notes});
  }
  r.total_rows = kRows;
  return {"long texts", r, result_object(r, std::move(rows))};
}

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> v;
    v.push_back(mixed());
    v.push_back(short_cells());
    v.push_back(long_texts());
    return v;
  }();
  return all;
}

void BM_CompactWriter(benchmark::State& state) {
  const Sample& sample = samples()[static_cast<std::size_t>(state.range(0))];
  const ExecutionResult result{sample.rows};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = zevrindb::core::json::to_compact(result);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.SetLabel(sample.name);
}

void BM_NlohmannDump(benchmark::State& state) {
  const Sample& sample = samples()[static_cast<std::size_t>(state.range(0))];
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = sample.value.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.SetLabel(sample.name);
}

void BM_JsonLen(benchmark::State& state) {
  const Sample& sample = samples()[static_cast<std::size_t>(state.range(0))];
  const ExecutionResult result{sample.rows};
  for (auto _ : state) benchmark::DoNotOptimize(zevrindb::core::json_len::json_len(result));
  state.SetLabel(sample.name);
}

BENCHMARK(BM_CompactWriter)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonLen)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both writers must write the same data (nlohmann's float digits are not
  // always the shortest, so the texts are compared as values), and json_len
  // must count our text exactly.
  for (const Sample& sample : samples()) {
    const ExecutionResult result{sample.rows};
    const std::string ours = zevrindb::core::json::to_compact(result);
    if (nlohmann::ordered_json::parse(ours) != sample.value ||
        ours.size() != zevrindb::core::json_len::json_len(result)) {
      std::fprintf(stderr, "the writers disagree on the %s\n", sample.name);
      return 1;
    }
  }
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (std::size_t i = 0; i < samples().size(); ++i) {
    const char* name = samples()[i].name;
    reporter.print_ratio(fmt::format("compact writer / nlohmann dump, {}", name), fmt::format("BM_CompactWriter/{}", i),
                         fmt::format("BM_NlohmannDump/{}", i));
    reporter.print_ratio(fmt::format("json_len / compact writer, {}", name), fmt::format("BM_JsonLen/{}", i),
                         fmt::format("BM_CompactWriter/{}", i));
  }
  benchmark::Shutdown();
  return 0;
}
