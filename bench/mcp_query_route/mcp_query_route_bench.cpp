// The MCP query tool's page path: POST /api/mcp/query with a paired client's
// bearer token, through the real server over loopback HTTP (guard chain,
// session lookup, read-only pipeline, pager, JSON), fetching pages of 50 and
// 500 rows at offset 5,000 of a 20,000-row PostgreSQL table
// (ZEVRINDB_TEST_PG_*), against `psql -At` fetching the same rows with LIMIT
// and OFFSET to /dev/null. Every page runs its statement again, as the tool
// does. Ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "support/mcp_tool_env.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/sdk/mcp_state.hpp"

namespace {

namespace server = zevrindb::server;
namespace core = zevrindb::core;

constexpr const char* kTable = "zevrindb_bench_mcp_query_route";
constexpr int kOffset = 5'000;

std::uint16_t g_port = 0;
std::string g_bearer;
std::string g_psql;

std::string select_text() { return fmt::format("SELECT id, label, amount FROM {} ORDER BY id", kTable); }

void bench_route(benchmark::State& state, std::size_t rows) {
  const std::string body = nlohmann::json{{"sql", select_text()}, {"max_rows", rows}, {"offset", kOffset}}.dump();
  server::testing::HttpClient client(g_port);
  for (auto _ : state) {
    const auto response = client.request("POST", "/api/mcp/query",
                                         {{"authorization", g_bearer}, {"content-type", "application/json"}}, body);
    if (response.status != 200 || response.body.find(fmt::format("\"rows_returned\":{}", rows)) == std::string::npos) {
      state.SkipWithError(("the route failed: " + response.body.substr(0, 200)).c_str());
      return;
    }
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
}

void bench_psql(benchmark::State& state, std::size_t rows) {
  const std::string command =
      fmt::format("{} -c '{} LIMIT {} OFFSET {}' > /dev/null", g_psql, select_text(), rows, kOffset);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
}

void BM_McpQuery50(benchmark::State& state) { bench_route(state, 50); }
void BM_Psql50(benchmark::State& state) { bench_psql(state, 50); }
void BM_McpQuery500(benchmark::State& state) { bench_route(state, 500); }
void BM_Psql500(benchmark::State& state) { bench_psql(state, 500); }

BENCHMARK(BM_McpQuery50)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_Psql50)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_McpQuery500)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_Psql500)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const core::ConnectionInfo pg = zevrindb::bench::test_server_info("PG", core::DatabaseType::Postgres);
  g_psql = zevrindb::bench::psql_command(pg);
  const std::string create = fmt::format(
      "{} -q -c 'CREATE UNLOGGED TABLE IF NOT EXISTS {} AS SELECT g::int8 AS id, md5(g::text) AS label, "
      "(g * 1.25)::numeric(14,2) AS amount FROM generate_series(1, 20000) g' > /dev/null",
      g_psql, kTable);
  if (std::system(create.c_str()) != 0) {
    std::cerr << "cannot create the bench table\n";
    return 1;
  }

  // The tests' limit of 300 calls a minute would cut the run short.
  server::testing::McpToolEnv env(1'000'000'000);
  env.save("pg", pg);
  env.allow({"pg"});
  const server::testing::McpClient agent = env.pair("Bench Agent");
  env.connect(agent, "pg");
  g_port = env.mcp().world().port();
  g_bearer = "Bearer " + agent.token;

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("POST /api/mcp/query / psql -At, 50-row page at offset 5,000", "BM_McpQuery50", "BM_Psql50");
  reporter.print_ratio("POST /api/mcp/query / psql -At, 500-row page at offset 5,000", "BM_McpQuery500", "BM_Psql500");
  benchmark::Shutdown();
  return 0;
}
