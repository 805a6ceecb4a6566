// One 1,000-row page of a 1,000,000-row table through get_rows, against
// `psql -At` running the same SELECT to /dev/null, on the test server
// (ZEVRINDB_TEST_PG_*): the first page, a page in the middle, and the first
// page of a filtered, sorted view. Ratios are printed at the end. psql's times
// include starting the program and connecting; the driver's pool is warm.
// Redshift's pages are not measured: they read svv_columns for their order,
// which the test server lacks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_postgres/factory.hpp"

namespace {

using zevrindb::driver_postgres::PostgresDriver;
using zevrindb::driver_postgres::PostgresDriverFactory;
namespace core = zevrindb::core;

constexpr std::uint32_t kRows = 1'000'000;
constexpr std::uint32_t kPageSize = 1'000;
// Keyed by id, which orders every page.
constexpr const char* kTable = "zevrindb_bench_row_page_keyed";

std::unique_ptr<PostgresDriver> g_driver;
std::string g_psql;

core::RowQueryOptions page_options(std::uint32_t page, bool filtered) {
  core::RowQueryOptions options;
  options.page = page;
  options.page_size = kPageSize;
  if (filtered) {
    options.filters = {{"label", core::FilterOperator::Like, core::json::JsonValue("a%")},
                       {"amount", core::FilterOperator::Gt, core::json::JsonValue("1000")}};
    options.sort = {{"id", core::SortDirection::Desc}};
  }
  return options;
}

// The statement get_rows sends, with its values written in for psql.
std::string psql_statement(std::uint32_t page, bool filtered) {
  std::string where;
  std::string order = "ORDER BY \"id\" ASC";
  if (filtered) {
    where = "WHERE \"label\" LIKE 'a%' AND \"amount\" > 1000";
    order = "ORDER BY \"id\" DESC";
  }
  return fmt::format("SELECT * FROM \"public\".\"{}\" {} {} LIMIT {} OFFSET {}", kTable, where, order, kPageSize,
                     static_cast<std::uint64_t>(page - 1) * kPageSize);
}

void page_of(benchmark::State& state, const core::DatabaseDriver& driver, std::uint32_t page, bool filtered) {
  const auto options = page_options(page, filtered);
  for (auto _ : state) {
    auto result = driver.get_rows("public", kTable, options);
    if (!result || result->rows.size() != kPageSize) {
      state.SkipWithError(result ? "the page is not full" : result.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kPageSize);
}

void driver_page(benchmark::State& state, std::uint32_t page, bool filtered) {
  page_of(state, *g_driver, page, filtered);
}

void psql_page(benchmark::State& state, std::uint32_t page, bool filtered) {
  const std::string command = fmt::format("{} -c '{}' > /dev/null", g_psql, [&] {
    std::string sql = psql_statement(page, filtered);
    std::string quoted;
    for (char c : sql) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted;
  }());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPageSize);
}

void BM_DriverFirstPage(benchmark::State& state) { driver_page(state, 1, false); }
void BM_PsqlFirstPage(benchmark::State& state) { psql_page(state, 1, false); }
void BM_DriverMiddlePage(benchmark::State& state) { driver_page(state, 500, false); }
void BM_PsqlMiddlePage(benchmark::State& state) { psql_page(state, 500, false); }
void BM_DriverFilteredPage(benchmark::State& state) { driver_page(state, 1, true); }
void BM_PsqlFilteredPage(benchmark::State& state) { psql_page(state, 1, true); }

BENCHMARK(BM_DriverFirstPage)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PsqlFirstPage)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_DriverMiddlePage)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PsqlMiddlePage)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_DriverFilteredPage)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PsqlFilteredPage)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto info = zevrindb::bench::test_server_info("PG", core::DatabaseType::Postgres);
  auto driver = PostgresDriverFactory::build(info, false);
  if (!driver) {
    fmt::print(stderr, "cannot connect: {}\n", driver.error().message());
    return 1;
  }
  g_driver = std::move(*driver);
  g_psql = zevrindb::bench::psql_command(info);

  const std::string create = fmt::format(
      "CREATE UNLOGGED TABLE IF NOT EXISTS public.{0} AS SELECT g::int8 AS id, md5(g::text) AS label, "
      "(g * 1.25)::numeric(14,2) AS amount, timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS at, "
      "jsonb_build_object('n', g, 'tag', 'tag-' || (g % 10)) AS doc FROM generate_series(1, {1}) g",
      kTable, kRows);
  const std::string key = fmt::format(
      "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = '{0}_pkey') THEN "
      "ALTER TABLE public.{0} ADD PRIMARY KEY (id); END IF; END $$",
      kTable);
  for (const std::string& sql : {create, key, fmt::format("ANALYZE public.{}", kTable)}) {
    if (auto made = g_driver->execute(sql); !made) {
      fmt::print(stderr, "cannot create the table: {}\n", made.error().message());
      return 1;
    }
  }

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* page : {"FirstPage", "MiddlePage", "FilteredPage"}) {
    reporter.print_ratio(fmt::format("driver / psql, {} of {} rows", page, kPageSize), fmt::format("BM_Driver{}", page),
                         fmt::format("BM_Psql{}", page));
  }
  benchmark::Shutdown();
  (void)g_driver->disconnect();
  g_driver.reset();
  return 0;
}
