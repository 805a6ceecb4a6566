// The query socket's streaming path: one statement on an open /api/ws/query
// socket fetching 100,000 rows of int8, text, numeric, timestamp and JSON
// from PostgreSQL (ZEVRINDB_TEST_PG_*), received as "columns", 1,000
// "batch" frames of 100 rows and "complete" by a Beast client over loopback,
// against `psql -At` fetching the same rows to /dev/null; and `SELECT 1` on
// the socket against `SELECT 1` through POST /api/query on a kept-alive
// connection of the same server. Each pair is timed in turns within one
// benchmark (counters vs_psql and vs_post), and the ratios are printed at the
// end too.
//
// goal: vs_post <= 1.5 (BM_SocketSelectOne)
// goal: vs_psql <= 1.2 (BM_SocketVsPsql)
//
// The engine's query limits are raised to 100,000 rows so that the one
// statement carries every row.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "support/http_client.hpp"
#include "support/ws_client.hpp"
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
constexpr std::uint32_t kBatch = 100;
constexpr const char* kTable = "zevrindb_bench_ws_query_stream";

std::uint16_t g_port = 0;
std::string g_cookie;
std::string g_message;
std::string g_psql;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The socket's 100,000 rows and psql's, in turns.
void BM_SocketVsPsql(benchmark::State& state) {
  auto socket = server::testing::WsClient::open(g_port, "/api/ws/query", {{"cookie", g_cookie}});
  if (!socket) {
    state.SkipWithError("the socket did not open");
    return;
  }
  const std::string command = g_psql + " > /dev/null";
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto frames = socket->run(g_message);
    ours += seconds_since(start);
    if (frames.size() != kRows / kBatch + 2) {
      state.SkipWithError(("the socket failed: " + frames.back().substr(0, 200)).c_str());
      return;
    }
    start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
    theirs += seconds_since(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["socket_ms"] = ours / n * 1e3;
  state.counters["psql_ms"] = theirs / n * 1e3;
  state.counters["vs_psql"] = ours / theirs;
}

// SELECT 1 on an open socket and through POST /api/query, in turns.
void BM_SocketSelectOne(benchmark::State& state) {
  auto socket = server::testing::WsClient::open(g_port, "/api/ws/query", {{"cookie", g_cookie}});
  if (!socket) {
    state.SkipWithError("the socket did not open");
    return;
  }
  server::testing::HttpClient client(g_port);
  const std::vector<server::testing::Header> headers = {{"cookie", g_cookie}, {"content-type", "application/json"}};
  const std::string message = R"({"sql": "SELECT 1"})";
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto frames = socket->run(message);
    ours += seconds_since(start);
    if (frames.size() != 3) {
      state.SkipWithError(("the socket failed: " + frames.back().substr(0, 200)).c_str());
      return;
    }
    start = Clock::now();
    const auto response = client.request("POST", "/api/query", headers, message);
    theirs += seconds_since(start);
    if (response.status != 200) {
      state.SkipWithError(("the route failed: " + response.body.substr(0, 200)).c_str());
      return;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ws_us"] = ours / n * 1e6;
  state.counters["post_us"] = theirs / n * 1e6;
  state.counters["vs_post"] = ours / theirs;
}

void BM_SocketPostgres(benchmark::State& state) {
  auto socket = server::testing::WsClient::open(g_port, "/api/ws/query", {{"cookie", g_cookie}});
  if (!socket) {
    state.SkipWithError("the socket did not open");
    return;
  }
  for (auto _ : state) {
    const auto frames = socket->run(g_message);
    if (frames.size() != kRows / kBatch + 2) {
      state.SkipWithError(("the socket failed: " + frames.back().substr(0, 200)).c_str());
      return;
    }
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PsqlPostgres(benchmark::State& state) {
  const std::string command = g_psql + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_SocketPostgres)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_PsqlPostgres)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_SocketVsPsql)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_SocketSelectOne)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

int run(int argc, char** argv) {
  zevrindb::bench::RouteServer server([](zevrindb::sdk::ZevrinDb::Parts& parts) {
    parts.query_limits.select_limit = kRows;
    parts.query_limits.max_rows = kRows;
  });
  const core::ConnectionInfo pg = zevrindb::bench::test_server_info("PG", core::DatabaseType::Postgres);
  const auto cookie = server.session(
      pg, {fmt::format("CREATE UNLOGGED TABLE IF NOT EXISTS {} AS SELECT g::int8 AS id, md5(g::text) AS label, "
                       "(g * 1.25)::numeric(14,2) AS amount, timestamptz '2024-01-01 00:00:00+00' + g * interval "
                       "'1 second' AS at, jsonb_build_object('n', g, 'tag', 'tag-' || (g % 10)) AS doc "
                       "FROM generate_series(1, {}) g",
                       kTable, kRows)});
  if (!cookie) return 1;
  const std::string select = fmt::format("SELECT id, label, amount, at, doc FROM {} ORDER BY id", kTable);
  g_cookie = *cookie;
  g_message = fmt::format(R"({{"sql": "{}", "batch_size": {}}})", select, kBatch);
  g_psql = zevrindb::bench::psql_command(pg) + fmt::format(" -c '{}'", select);
  // The POST reference sends thousands of requests a minute; the server's
  // general limit would answer them 429.
  ::setenv("ZEVRINDB_RATE_LIMIT_MAX", "100000000", 1);
  g_port = server.serve();

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("/api/ws/query stream / psql -At, 100,000 mixed rows in batches of 100", "BM_SocketPostgres",
                       "BM_PsqlPostgres");
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zevrindb::testing::guarded_main(run, argc, argv); }
