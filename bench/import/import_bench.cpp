// Table import's whole path: POST /api/import of 10,000 CSV rows (int8,
// quoted text with commas, numeric, timestamp) appended through the real
// server over loopback HTTP, against `psql -c "\copy ... FROM STDIN WITH
// CSV HEADER"` reading the same file (ZEVRINDB_TEST_PG_*). Both append to
// tables without constraints, so every iteration writes the same rows. The
// ratio is printed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/route_server.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

constexpr std::uint32_t kRows = 10'000;
constexpr const char* kRouteTable = "zevrindb_bench_import_route";
constexpr const char* kCopyTable = "zevrindb_bench_import_copy";
constexpr const char* kColumns = "(id int8, label text, amount numeric(14,2), at timestamptz)";

std::uint16_t g_port = 0;
std::string g_cookie;
std::string g_body;
std::string g_client;

std::string csv_rows() {
  std::string csv = "id,label,amount,at\n";
  for (std::uint32_t i = 1; i <= kRows; ++i) {
    csv += fmt::format("{},\"label {}, \"\"quoted\"\"\",{}.25,2024-01-01 00:00:{:02}+00\n", i, i, i, i % 60);
  }
  return csv;
}

void BM_ImportRoute(benchmark::State& state) {
  zevrindb::server::testing::HttpClient client(g_port);
  for (auto _ : state) {
    const auto response = client.request("POST", "/api/import", {{"cookie", g_cookie}}, g_body);
    if (response.status != 200 || response.body.find(fmt::format("\"rows_imported\":{},", kRows)) == std::string::npos) {
      state.SkipWithError(("the route failed: " + response.body.substr(0, 200)).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PsqlCopy(benchmark::State& state) {
  for (auto _ : state) {
    if (std::system(g_client.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ImportRoute)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_PsqlCopy)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  zevrindb::bench::RouteServer server;
  const auto pg = zevrindb::bench::test_server_info("PG", zevrindb::core::DatabaseType::Postgres);
  const auto cookie = server.session(pg, {fmt::format("DROP TABLE IF EXISTS {}", kRouteTable),
                                          fmt::format("DROP TABLE IF EXISTS {}", kCopyTable),
                                          fmt::format("CREATE UNLOGGED TABLE {} {}", kRouteTable, kColumns),
                                          fmt::format("CREATE UNLOGGED TABLE {} {}", kCopyTable, kColumns)});
  if (!cookie) return 1;
  g_cookie = *cookie;
  const std::string csv = csv_rows();
  g_body = nlohmann::json{{"schema", "public"}, {"table", kRouteTable}, {"format", "csv"}, {"data", csv}}.dump();
  zevrindb::testing::TempDir dir;
  const std::string file = (dir.path() / "rows.csv").string();
  std::ofstream(file, std::ios::binary) << csv;
  g_client = zevrindb::bench::psql_command(pg) +
             fmt::format(" -q -c '\\copy {} FROM STDIN WITH CSV HEADER' < {}", kCopyTable, file);
  g_port = server.serve();

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("POST /api/import CSV append / psql \\copy FROM STDIN CSV, 10,000 rows", "BM_ImportRoute",
                       "BM_PsqlCopy");
  benchmark::Shutdown();
  return 0;
}
