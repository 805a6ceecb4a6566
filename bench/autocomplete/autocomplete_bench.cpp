// SchemaExplorer::autocomplete with an empty prefix over a schema of 300
// tables of 4 columns through the PostgreSQL driver, against one statement
// through the same driver that returns the same table and "table.column"
// names from the catalogue, on the test server (ZEVRINDB_TEST_PG_*). The
// ratio is the cost of asking table by table.

#include <benchmark/benchmark.h>

#include <memory>

#include <fmt/format.h>

#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/ops/schema/schema_explorer.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace {

namespace core = zevrindb::core;
using zevrindb::ops::schema::SchemaExplorer;

constexpr int kTables = 300;
constexpr std::size_t kNames = kTables * 5;  // each table and its four columns
constexpr const char* kSchema = "zevrindb_bench_autocomplete";

std::shared_ptr<const core::DatabaseDriver> g_driver;

void BM_Autocomplete(benchmark::State& state) {
  const SchemaExplorer explorer(g_driver);
  for (auto _ : state) {
    auto suggestions = zevrindb::testing::run_sync(explorer.autocomplete(std::string(kSchema), ""));
    if (!suggestions || suggestions->tables.size() + suggestions->columns.size() != kNames) {
      state.SkipWithError(suggestions ? "wrong number of names" : suggestions.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(suggestions);
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_OneCatalogueQuery(benchmark::State& state) {
  const std::string sql = fmt::format(
      "SELECT table_name::text FROM information_schema.tables WHERE table_schema = '{0}' UNION ALL "
      "SELECT table_name || '.' || column_name FROM information_schema.columns WHERE table_schema = '{0}'",
      kSchema);
  for (auto _ : state) {
    auto result = g_driver->execute_with_max_rows(sql, 100'000);
    const auto* rows = result ? std::get_if<core::QueryResult>(&result->value) : nullptr;
    if (rows == nullptr || rows->rows.size() != kNames) {
      state.SkipWithError("the catalogue query failed");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}

BENCHMARK(BM_Autocomplete)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_OneCatalogueQuery)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto info = zevrindb::bench::test_server_info("PG", core::DatabaseType::Postgres);
  auto driver = zevrindb::driver_postgres::PostgresDriverFactory::build(info, false);
  if (!driver) {
    fmt::print(stderr, "cannot connect: {}\n", driver.error().message());
    return 1;
  }
  g_driver = std::shared_ptr<const core::DatabaseDriver>(std::move(*driver));
  const std::string create = fmt::format(
      "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = '{0}') THEN "
      "CREATE SCHEMA {0}; FOR i IN 1..{1} LOOP "
      "EXECUTE format('CREATE TABLE {0}.t%s (id int PRIMARY KEY, name text, amount numeric, at timestamptz)', i); "
      "END LOOP; END IF; END $$",
      kSchema, kTables);
  if (auto made = g_driver->execute(create); !made) {
    fmt::print(stderr, "cannot create the schema: {}\n", made.error().message());
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("autocomplete / one catalogue query, 300 tables and 1,200 columns", "BM_Autocomplete",
                       "BM_OneCatalogueQuery");
  benchmark::Shutdown();
  (void)g_driver->disconnect();
  g_driver.reset();
  return 0;
}
