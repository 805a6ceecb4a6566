// Parsing kind names happens on every connect request and settings load.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zevrindb/core/database_type.hpp"

namespace {

void BM_ParseEveryKindName(benchmark::State& state) {
  const std::vector<std::string> names = {"postgres", "PostgreSQL",      "mariadb", "sqlite3", "SQL-Server",
                                          "oracle",   "Amazon Redshift", "mongodb", "dynamo",  "unknown"};
  for (auto _ : state) {
    // The ten names mix letter case, separators and full product names. One pass parses them all,
    // so the items count is passes times ten and the reported rate is per name, not per pass.
    for (const auto& n : names) benchmark::DoNotOptimize(zevrindb::core::database_type_from_str(n));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_ParseEveryKindName);

void BM_ParseNonAsciiName(benchmark::State& state) {
  // Outside the hyphen and the plain Latin letters, each character takes two bytes in UTF-8.
  const std::string name = "ÜBERDATENBANK-ΣΟΦΙΑ";
  for (auto _ : state) benchmark::DoNotOptimize(zevrindb::core::database_type_from_str(name));
}
BENCHMARK(BM_ParseNonAsciiName);

}  // namespace
