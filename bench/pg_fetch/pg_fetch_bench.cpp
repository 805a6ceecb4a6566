// Reading speed of the PostgreSQL driver against the test server
// (ZEVRINDB_TEST_PG_*): 1,000,000 rows of int8, text, numeric, timestamptz,
// jsonb and bytea through execute_with_max_rows, against `psql -At` fetching
// the same rows to /dev/null; and a cap of 100 over a 10-million-row
// generate_series against fetching 100 rows, with the time until the capped
// statement is gone from the server. The Redshift driver reads the
// same million rows over the same server, against the same psql reference.
// Ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_redshift/factory.hpp"

namespace {

using zevrindb::driver_postgres::PostgresDriver;
using zevrindb::driver_postgres::PostgresDriverFactory;

constexpr std::uint32_t kRows = 1'000'000;
constexpr const char* kTable = "zevrindb_bench_fetch";

std::unique_ptr<PostgresDriver> g_driver;
std::unique_ptr<PostgresDriver> g_watch;
std::unique_ptr<zevrindb::driver_redshift::RedshiftDriver> g_redshift;
std::string g_psql;

std::uint64_t rows_of(const zevrindb::core::DbResult<zevrindb::core::ExecutionResult>& result) {
  if (!result) return 0;
  return std::get<zevrindb::core::QueryResult>(result->value).rows.size();
}

void fetch_million_rows(benchmark::State& state, const zevrindb::core::DatabaseDriver& driver) {
  const std::string sql = fmt::format("SELECT * FROM {}", kTable);
  for (auto _ : state) {
    auto result = driver.execute_with_max_rows(sql, kRows);
    if (rows_of(result) != kRows) {
      state.SkipWithError(result ? "the driver did not read every row" : result.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DriverMillionRows(benchmark::State& state) { fetch_million_rows(state, *g_driver); }

void BM_RedshiftDriverMillionRows(benchmark::State& state) { fetch_million_rows(state, *g_redshift); }

void BM_PsqlMillionRows(benchmark::State& state) {
  const std::string command = fmt::format("{} -c 'SELECT * FROM {}' > /dev/null", g_psql, kTable);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The capped read returns once it has its rows and the statement is stopped
// on the server. gone_ms is the time from the answer until pg_stat_activity
// (read over a connection of its own) no longer shows the statement running;
// drain_ms the wait, after that, until the connection is back in the pool
// (a background read of the rest would show here). Neither wait is timed.
void BM_DriverCap100Of10M(benchmark::State& state) {
  constexpr std::string_view kStatement = "SELECT generate_series(1, 10000000)";
  const std::string running =
      fmt::format("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '{}'", kStatement);
  double gone_ms = 0;
  double drain_ms = 0;
  for (auto _ : state) {
    auto result = g_driver->execute_with_max_rows(kStatement, 100);
    if (rows_of(result) != 100) {
      state.SkipWithError("the capped read failed");
      return;
    }
    state.PauseTiming();
    const auto answered = std::chrono::steady_clock::now();
    while (true) {
      auto count = g_watch->execute_with_max_rows(running, 1);
      if (!count) {
        state.SkipWithError(count.error().message().c_str());
        return;
      }
      if (std::get<zevrindb::core::QueryResult>(count->value).rows.at(0).at(0) ==
          zevrindb::core::CellValue::integer(0)) {
        break;
      }
    }
    const auto gone = std::chrono::steady_clock::now();
    gone_ms += std::chrono::duration<double, std::milli>(gone - answered).count();
    const auto& pool = g_driver->pool();
    while (pool->idle_count() < pool->size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    drain_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - gone).count();
    state.ResumeTiming();
  }
  state.counters["gone_ms"] = benchmark::Counter(gone_ms / static_cast<double>(state.iterations()));
  state.counters["drain_ms"] = benchmark::Counter(drain_ms / static_cast<double>(state.iterations()));
}

void BM_DriverFetch100(benchmark::State& state) {
  for (auto _ : state) {
    auto result = g_driver->execute_with_max_rows("SELECT generate_series(1, 100)", 100);
    if (rows_of(result) != 100) {
      state.SkipWithError("the read failed");
      return;
    }
  }
}

BENCHMARK(BM_DriverMillionRows)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_RedshiftDriverMillionRows)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_PsqlMillionRows)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_DriverCap100Of10M)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_DriverFetch100)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto info = zevrindb::bench::test_server_info("PG", zevrindb::core::DatabaseType::Postgres);
  auto driver = PostgresDriverFactory::build(info, false);
  if (!driver) {
    fmt::print(stderr, "cannot connect: {}\n", driver.error().message());
    return 1;
  }
  g_driver = std::move(*driver);
  auto watch = PostgresDriverFactory::build(info, false);
  if (!watch) {
    fmt::print(stderr, "cannot connect: {}\n", watch.error().message());
    return 1;
  }
  g_watch = std::move(*watch);
  auto redshift_info = info;
  redshift_info.database_type = zevrindb::core::DatabaseType::Redshift;
  redshift_info.ssl_mode = zevrindb::core::SslMode::disable;
  auto redshift = zevrindb::driver_redshift::RedshiftDriverFactory::build(redshift_info);
  if (!redshift) {
    fmt::print(stderr, "cannot connect as Redshift: {}\n", redshift.error().message());
    return 1;
  }
  g_redshift = std::move(*redshift);
  g_psql = zevrindb::bench::psql_command(info);

  const std::string create = fmt::format(
      "CREATE UNLOGGED TABLE IF NOT EXISTS {} AS SELECT g::int8 AS id, md5(g::text) AS label, "
      "(g * 1.25)::numeric(14,2) AS amount, timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS at, "
      "jsonb_build_object('n', g, 'tag', 'tag-' || (g % 10)) AS doc, decode(md5(g::text), 'hex') AS raw "
      "FROM generate_series(1, {}) g",
      kTable, kRows);
  if (auto made = g_driver->execute(create); !made) {
    fmt::print(stderr, "cannot create the table: {}\n", made.error().message());
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("driver / psql, 1,000,000 mixed rows", "BM_DriverMillionRows", "BM_PsqlMillionRows");
  reporter.print_ratio("Redshift driver / psql, 1,000,000 mixed rows", "BM_RedshiftDriverMillionRows",
                       "BM_PsqlMillionRows");
  reporter.print_ratio("driver, cap 100 of 10,000,000 / 100 rows", "BM_DriverCap100Of10M", "BM_DriverFetch100");
  benchmark::Shutdown();
  (void)g_driver->disconnect();
  g_driver.reset();
  (void)g_watch->disconnect();
  g_watch.reset();
  (void)g_redshift->disconnect();
  g_redshift.reset();
  return 0;
}
