#include <benchmark/benchmark.h>
#include <bson/bson.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "mql/mql.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"

namespace {

constexpr std::size_t kTargetBytes = 5 * 1024 * 1024;

// One document in each notation: shell literal syntax and strict JSON.
struct Texts {
  std::string shell;  // db.items.insertMany([...])
  std::string json;   // {"documents": [...]}
  std::size_t documents = 0;
};

const Texts& texts() {
  static const Texts built = [] {
    Texts t;
    t.shell = "db.items.insertMany([";
    t.json = "{\"documents\": [";
    for (std::size_t i = 0; t.shell.size() < kTargetBytes; ++i) {
      const std::string_view sep = i ? ", " : "";
      fmt::format_to(std::back_inserter(t.shell),
                     "{0}{{ sku: 'item-{1}', price: {1}.25, qty: {1}, tags: ['a', 'b\\u00e9'], "
                     "dims: {{ w: 1.5, h: 20, unit: 'cm' }}, active: true, note: null }}",
                     sep, i);
      fmt::format_to(std::back_inserter(t.json),
                     "{0}{{\"sku\": \"item-{1}\", \"price\": {1}.25, \"qty\": {1}, \"tags\": [\"a\", \"b\\u00e9\"], "
                     "\"dims\": {{\"w\": 1.5, \"h\": 20, \"unit\": \"cm\"}}, \"active\": true, \"note\": null}}",
                     sep, i);
      ++t.documents;
    }
    t.shell += "])";
    t.json += "]}";
    return t;
  }();
  return built;
}

void BM_MqlParseInsertMany(benchmark::State& state) {
  const Texts& t = texts();
  for (auto _ : state) {
    auto parsed = zevrindb::driver_mongodb::mql::parse_command(t.shell);
    if (!parsed.ok()) state.SkipWithError(parsed.error().message.c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.shell.size()));
}

void BM_LibbsonJson(benchmark::State& state) {
  const Texts& t = texts();
  for (auto _ : state) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(t.json.data()),
                                     static_cast<ssize_t>(t.json.size()), &error);
    if (doc == nullptr) state.SkipWithError(error.message);
    benchmark::DoNotOptimize(doc);
    bson_destroy(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.json.size()));
}

BENCHMARK(BM_MqlParseInsertMany)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibbsonJson)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("mql parse_command / libbson JSON reader, 5 MB insertMany", "BM_MqlParseInsertMany",
                       "BM_LibbsonJson");
  benchmark::Shutdown();
  return 0;
}
