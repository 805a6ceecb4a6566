// Goal: reading a page of DynamoDB items into documents and sizing them costs
// no more than a small multiple of a plain JSON parse and write of the body.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/driver_dynamodb/convert.hpp"

namespace {

constexpr int kItems = 10'000;

// An answer as the service sends it: strings, whole and decimal numbers, a
// big number, booleans, null, binary, the three sets, a map and a list.
const std::string& body() {
  static const std::string text = [] {
    std::string out = R"({"Items":[)";
    for (int i = 0; i < kItems; ++i) {
      if (i > 0) out += ',';
      out += fmt::format(
          R"({{"pk":{{"S":"customer#{0}"}},"sk":{{"N":"{0}"}},"score":{{"N":"{1}.25"}},)"
          R"("big":{{"N":"1234567890123456789{2}"}},"name":{{"S":"customer name \"{0}\""}},)"
          R"("active":{{"BOOL":{3}}},"deleted":{{"NULL":true}},"blob":{{"B":"AQIDBAUGBwgJCgsMDQ4PEA=="}},)"
          R"("tags":{{"SS":["a","b","c"]}},"sizes":{{"NS":["1","2.5","3"]}},"keys":{{"BS":["AQI=","AwQ="]}},)"
          R"("address":{{"M":{{"street":{{"S":"1 Main St"}},"floor":{{"N":"3"}}}}}},)"
          R"("history":{{"L":[{{"N":"1"}},{{"S":"two"}},{{"BOOL":false}}]}}}})",
          i, i * 3, i % 10, i % 2 == 0 ? "true" : "false");
    }
    out += R"(],"NextToken":"token"})";
    return out;
  }();
  return text;
}

void BM_ItemsToDocuments(benchmark::State& state) {
  namespace json = zevrindb::core::json;
  const std::string& text = body();
  for (auto _ : state) {
    auto parsed = json::parse(text);
    std::uint64_t total = 0;
    for (const json::JsonValue& item : parsed->as_object().find("Items")->as_array()) {
      total += zevrindb::core::json_len::json_len(zevrindb::driver_dynamodb::item_to_json(item.as_object()));
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_NlohmannParseAndDump(benchmark::State& state) {
  const std::string& text = body();
  for (auto _ : state) {
    const auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed.dump().size());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_ItemsToDocuments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NlohmannParseAndDump)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("parse + attr_to_json + json_len / nlohmann parse + dump, 10,000 items", "BM_ItemsToDocuments",
                       "BM_NlohmannParseAndDump");
  benchmark::Shutdown();
  return 0;
}
