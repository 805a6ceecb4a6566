// The query route's result path: POST /api/query fetching 100,000 rows of
// int8, text, numeric, timestamp and JSON through the real server over
// loopback HTTP, against the database's own command-line client fetching the
// same rows to /dev/null: `psql -At` for PostgreSQL (ZEVRINDB_TEST_PG_*) and
// `mariadb --batch` for MariaDB (ZEVRINDB_TEST_MYSQL_*). Ratios are printed
// at the end.
//
// A user's statements are capped by the query limits (1,000 rows kept,
// 10,000 asked of the driver by default); the engine here is built with both
// raised to 100,000 so that one request carries every row.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/http_client.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/route_server.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/testing/guarded_main.hpp"

namespace {

namespace server = zevrindb::server;
namespace core = zevrindb::core;

constexpr std::uint32_t kRows = 100'000;
constexpr const char* kTable = "zevrindb_bench_query_route";

struct Target {
  std::string cookie;  // the session of the route's requests
  std::string body;    // the route's request
  std::string client;  // the command line of the database's own client
};

std::uint16_t g_port = 0;
std::map<std::string, Target> g_targets;  // "postgres", "mariadb"

void bench_route(benchmark::State& state, const std::string& kind) {
  const Target& target = g_targets.at(kind);
  server::testing::HttpClient client(g_port);
  for (auto _ : state) {
    const auto response = client.request(
        "POST", "/api/query", {{"cookie", target.cookie}, {"content-type", "application/json"}}, target.body);
    if (response.status != 200 || response.body.size() < kRows * 10) {
      state.SkipWithError(("the route failed: " + response.body.substr(0, 200)).c_str());
      return;
    }
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void bench_client(benchmark::State& state, const std::string& kind) {
  const std::string command = g_targets.at(kind).client + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the command-line client failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RoutePostgres(benchmark::State& state) { bench_route(state, "postgres"); }
void BM_PsqlPostgres(benchmark::State& state) { bench_client(state, "postgres"); }
void BM_RouteMariaDb(benchmark::State& state) { bench_route(state, "mariadb"); }
void BM_MariaDbBatch(benchmark::State& state) { bench_client(state, "mariadb"); }

BENCHMARK(BM_RoutePostgres)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_PsqlPostgres)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_RouteMariaDb)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_MariaDbBatch)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

int run(int argc, char** argv) {
  zevrindb::bench::RouteServer server([](zevrindb::sdk::ZevrinDb::Parts& parts) {
    parts.query_limits.select_limit = kRows;
    parts.query_limits.max_rows = kRows;
  });

  const core::ConnectionInfo pg = zevrindb::bench::test_server_info("PG", core::DatabaseType::Postgres);
  const core::ConnectionInfo my = zevrindb::bench::test_server_info("MYSQL", core::DatabaseType::Mysql);
  const auto pg_cookie = server.session(
      pg, {fmt::format("CREATE UNLOGGED TABLE IF NOT EXISTS {} AS SELECT g::int8 AS id, md5(g::text) AS label, "
                       "(g * 1.25)::numeric(14,2) AS amount, timestamptz '2024-01-01 00:00:00+00' + g * interval "
                       "'1 second' AS at, jsonb_build_object('n', g, 'tag', 'tag-' || (g % 10)) AS doc "
                       "FROM generate_series(1, {}) g",
                       kTable, kRows)});
  const auto my_cookie = server.session(
      my, {fmt::format("CREATE TABLE IF NOT EXISTS {} (id bigint PRIMARY KEY, label varchar(32), amount decimal(14,2), "
                       "at datetime(6), doc json)",
                       kTable),
           fmt::format("INSERT IGNORE INTO {} SELECT seq, MD5(seq), seq * 1.25, TIMESTAMP '2024-01-01 00:00:00' + "
                       "INTERVAL seq SECOND, JSON_OBJECT('n', seq, 'tag', CONCAT('tag-', seq % 10)) FROM seq_1_to_{}",
                       kTable, kRows)});
  if (!pg_cookie || !my_cookie) return 1;

  const std::string select =
      fmt::format(R"({{"sql": "SELECT id, label, amount, at, doc FROM {} ORDER BY id"}})", kTable);
  // The clients read the passwords from the environment; the engine never does.
  ::setenv("MYSQL_PWD", std::string(my.password.expose_secret()).c_str(), 1);
  g_targets["postgres"] = {*pg_cookie, select,
                           zevrindb::bench::psql_command(pg) +
                               fmt::format(" -c 'SELECT id, label, amount, at, doc FROM {} ORDER BY id'", kTable)};
  g_targets["mariadb"] = {*my_cookie, select,
                          fmt::format("mariadb --no-defaults --batch -h {} -P {} -u {} {} -e 'SELECT id, label, "
                                      "amount, at, doc FROM {} ORDER BY id'",
                                      my.host, *my.port, my.username, my.database, kTable)};
  g_port = server.serve();

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("POST /api/query / psql -At, 100,000 mixed rows", "BM_RoutePostgres", "BM_PsqlPostgres");
  reporter.print_ratio("POST /api/query / mariadb --batch, 100,000 mixed rows", "BM_RouteMariaDb", "BM_MariaDbBatch");
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zevrindb::testing::guarded_main(run, argc, argv); }
