// Table import's whole path: POST /api/import of 100,000 CSV rows (int8,
// quoted text with commas and quotes, numeric, timestamp) appended through
// the real server over loopback HTTP, each iteration set against the
// database's own bulk loader reading the same file right after it:
// `psql \copy ... FROM` (ZEVRINDB_TEST_PG_*), `mariadb` running LOAD DATA
// LOCAL INFILE (ZEVRINDB_TEST_MYSQL_*) and the sqlite3 shell's `.import`
// (a file of its own). Tables are emptied between iterations, untimed.
// BM_ImportMemory imports a 48 MB body of CSV and reads the process's
// resident memory: its peak above the size before the request (the client's
// copy of it already made), over the body's size, and what is left afterwards.
//
// goal: vs_psql <= 1.5
// goal: vs_mariadb <= 1.5
// goal: vs_sqlite3 <= 1.5
// goal: peak_vs_body <= 3
// goal: rss_after_mb <= 32

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "zevrindb/bench/route_pair.hpp"
#include "zevrindb/bench/route_server.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/testing/guarded_main.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

constexpr std::uint32_t kRows = 100'000;
constexpr const char* kRouteTable = "zevrindb_bench_import_route";
constexpr const char* kLoaderTable = "zevrindb_bench_import_loader";

using zevrindb::bench::RoutePair;
using zevrindb::bench::shell_quoted;

std::uint16_t g_port = 0;
RoutePair g_pg;
RoutePair g_mariadb;
RoutePair g_sqlite;
std::string g_memory_cookie;
std::string g_memory_body;

std::string csv_rows(std::uint32_t rows) {
  std::string csv = "id,label,amount,at\n";
  for (std::uint32_t i = 1; i <= rows; ++i) {
    csv += fmt::format("{},\"label {}, \"\"quoted\"\"\",{}.25,2024-01-01 00:00:{:02}\n", i, i, i, i % 60);
  }
  return csv;
}

std::string import_body(std::string_view schema, std::string_view table, const std::string& csv) {
  return nlohmann::json{{"schema", schema}, {"table", table}, {"format", "csv"}, {"data", csv}}.dump();
}

bool imported(const zevrindb::server::testing::ClientResponse& response) {
  return response.status == 200 && response.body.find(fmt::format("\"rows_imported\":{},", kRows)) != std::string::npos;
}

// Ours, then the loader, in every iteration.
void run_pair(benchmark::State& state, const RoutePair& pair, const char* ratio) {
  zevrindb::bench::run_route_pair(state, g_port, "/api/import", pair, {"ours_ms", "reference_ms", ratio}, kRows,
                                  imported);
}

void BM_ImportPostgres(benchmark::State& state) { run_pair(state, g_pg, "vs_psql"); }
void BM_ImportMariaDb(benchmark::State& state) { run_pair(state, g_mariadb, "vs_mariadb"); }
void BM_ImportSqlite(benchmark::State& state) { run_pair(state, g_sqlite, "vs_sqlite3"); }

// Kilobytes of a /proc/self/status line ("VmRSS", "VmHWM").
double status_kb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::strtod(line.c_str() + key.size() + 1, nullptr);
    }
  }
  return 0;
}

void BM_ImportMemory(benchmark::State& state) {
  zevrindb::server::testing::HttpClient client(g_port);
  double peak_ratio = 0;
  double after_mb = 0;
  for (auto _ : state) {
    if (std::system(g_pg.reset.c_str()) != 0) {
      state.SkipWithError("emptying the tables failed");
      return;
    }
    // The client's request is whole before the measure starts: only the server's memory is counted.
    const std::string raw =
        fmt::format("POST /api/import HTTP/1.1\r\nhost: 127.0.0.1:{}\r\ncookie: {}\r\ncontent-length: {}\r\n\r\n{}",
                    g_port, g_memory_cookie, g_memory_body.size(), g_memory_body);
    const double before = status_kb("VmRSS");
    // Resets the peak to the present size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto response = client.send_raw(raw);
    if (response.status != 200 || response.body.find("\"errors\":[]") == std::string::npos) {
      state.SkipWithError(("the route failed: " + response.body.substr(0, 200)).c_str());
      return;
    }
    const double peak = status_kb("VmHWM");
    // The connection's next answer comes once the import's request is let go.
    (void)client.request("GET", "/api/import", {{"cookie", g_memory_cookie}});
    const double after = status_kb("VmRSS");
    peak_ratio += (peak - before) * 1024 / static_cast<double>(g_memory_body.size());
    after_mb += (after - before) / 1024;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["peak_vs_body"] = peak_ratio / n;
  state.counters["rss_after_mb"] = after_mb / n;
  state.counters["body_mb"] = static_cast<double>(g_memory_body.size()) / (1024 * 1024);
}

BENCHMARK(BM_ImportPostgres)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ImportMariaDb)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ImportSqlite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ImportMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The route's table and the loader's, empty and of the same columns.
std::vector<std::string> fresh_tables(std::string_view create, std::string_view columns) {
  return zevrindb::bench::fresh_tables(create, columns, kRouteTable, kLoaderTable);
}

int run(int argc, char** argv) {
  zevrindb::bench::RouteServer server;
  zevrindb::testing::TempDir dir;
  const std::string csv = csv_rows(kRows);
  const std::string file = (dir.path() / "rows.csv").string();
  std::ofstream(file, std::ios::binary) << csv;

  const auto pg = zevrindb::bench::test_server_info("PG", zevrindb::core::DatabaseType::Postgres);
  const std::string pg_columns = "(id int8, label text, amount numeric(14,2), at timestamp)";
  const auto pg_cookie = server.session(pg, fresh_tables("CREATE UNLOGGED TABLE", pg_columns));
  if (!pg_cookie) return 1;
  const std::string psql = zevrindb::bench::psql_command(pg);
  g_pg = {*pg_cookie, import_body("public", kRouteTable, csv),
          psql + fmt::format(" -q -c '\\copy {} FROM STDIN WITH CSV HEADER' < {}", kLoaderTable, file),
          psql + fmt::format(" -q -c 'TRUNCATE {}, {}'", kRouteTable, kLoaderTable)};

  const auto my = zevrindb::bench::test_server_info("MYSQL", zevrindb::core::DatabaseType::Mysql);
  const std::string my_columns = "(id bigint, label text, amount decimal(14,2), at datetime) ENGINE=InnoDB";
  const auto my_cookie = server.session(my, fresh_tables("CREATE TABLE", my_columns));
  if (!my_cookie) return 1;
  ::setenv("MYSQL_PWD", std::string(my.password.expose_secret()).c_str(), 1);
  const std::string mariadb = fmt::format("mariadb --protocol=TCP -h {} -P {} -u {} {}", my.host,
                                          my.port.value_or(3306), my.username, my.database);
  g_mariadb = {*my_cookie, import_body(my.database, kRouteTable, csv),
               mariadb + " --local-infile=1 -e " +
                   shell_quoted(fmt::format("LOAD DATA LOCAL INFILE '{}' INTO TABLE {} FIELDS TERMINATED BY ',' "
                                            "OPTIONALLY ENCLOSED BY '\"' ESCAPED BY '' LINES TERMINATED BY '\\n' "
                                            "IGNORE 1 LINES",
                                            file, kLoaderTable)),
               mariadb + " -e " + shell_quoted(fmt::format("TRUNCATE {}; TRUNCATE {}", kRouteTable, kLoaderTable))};

  const std::string sqlite_file = (dir.path() / "import.db").string();
  zevrindb::core::ConnectionInfo lite;
  lite.database_type = zevrindb::core::DatabaseType::Sqlite;
  lite.database = sqlite_file;
  const std::string lite_columns = "(id INTEGER, label TEXT, amount DECIMAL(14,2), at TEXT)";
  const auto lite_cookie = server.session(lite, {fmt::format("CREATE TABLE {} {}", kRouteTable, lite_columns),
                                                 fmt::format("CREATE TABLE {} {}", kLoaderTable, lite_columns)});
  if (!lite_cookie) return 1;
  const std::string sqlite3 = "sqlite3 " + shell_quoted(sqlite_file);
  g_sqlite = {*lite_cookie, import_body("main", kRouteTable, csv),
              sqlite3 + " " + shell_quoted(fmt::format(".import --csv --skip 1 {} {}", file, kLoaderTable)),
              sqlite3 + " " + shell_quoted(fmt::format("DELETE FROM {}; DELETE FROM {};", kRouteTable, kLoaderTable))};

  // A body of about 48 MB, under the route's 50 MB limit.
  g_memory_cookie = *pg_cookie;
  g_memory_body = import_body("public", kRouteTable, csv_rows(kRows * 7));

  g_port = server.serve();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zevrindb::testing::guarded_main(run, argc, argv); }
