// Table export's whole path: GET /api/export/download of 100,000 rows of
// int8, text, numeric, timestamp and JSON as CSV through the real server over
// loopback HTTP, against `psql -c "\copy (SELECT ...) TO STDOUT WITH CSV"`
// writing the same rows to /dev/null (ZEVRINDB_TEST_PG_*). The ratio is
// printed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "support/http_client.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/route_server.hpp"
#include "zevrindb/bench/test_servers.hpp"

namespace {

constexpr std::uint32_t kRows = 100'000;
constexpr const char* kTable = "zevrindb_bench_export";

std::uint16_t g_port = 0;
std::string g_cookie;
std::string g_target;
std::string g_client;

void BM_ExportRoute(benchmark::State& state) {
  zevrindb::server::testing::HttpClient client(g_port);
  for (auto _ : state) {
    const auto response = client.request("GET", g_target, {{"cookie", g_cookie}}, "");
    if (response.status != 200 || response.body.size() < kRows * 10) {
      state.SkipWithError(("the route failed: " + response.body.substr(0, 200)).c_str());
      return;
    }
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PsqlCopy(benchmark::State& state) {
  const std::string command = g_client + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ExportRoute)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_PsqlCopy)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  zevrindb::bench::RouteServer server;
  const auto pg = zevrindb::bench::test_server_info("PG", zevrindb::core::DatabaseType::Postgres);
  const auto cookie = server.session(
      pg, {fmt::format("CREATE UNLOGGED TABLE IF NOT EXISTS {} AS SELECT g::int8 AS id, md5(g::text) AS label, "
                       "(g * 1.25)::numeric(14,2) AS amount, timestamptz '2024-01-01 00:00:00+00' + g * interval "
                       "'1 second' AS at, jsonb_build_object('n', g, 'tag', 'tag-' || (g % 10)) AS doc "
                       "FROM generate_series(1, {}) g",
                       kTable, kRows)});
  if (!cookie) return 1;
  g_cookie = *cookie;
  g_target = fmt::format("/api/export/download?schema=public&table={}&format=csv&max_rows={}", kTable, kRows);
  g_client = zevrindb::bench::psql_command(pg) +
             fmt::format(" -c '\\copy (SELECT id, label, amount, at, doc FROM {}) TO STDOUT WITH CSV HEADER'", kTable);
  g_port = server.serve();

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("GET /api/export/download CSV / psql \\copy CSV, 100,000 mixed rows", "BM_ExportRoute",
                       "BM_PsqlCopy");
  benchmark::Shutdown();
  return 0;
}
