// SQL import's whole path: POST /api/import of a script of 10,000 INSERT
// statements, as the program's SQL export writes them, appended through the
// real server over loopback HTTP; each iteration set against the database's
// own client running the same statements in one transaction right after it:
// `psql -1 -f` (ZEVRINDB_TEST_PG_*), the `mariadb` client reading the file
// between BEGIN and COMMIT (ZEVRINDB_TEST_MYSQL_*) and the sqlite3 shell
// reading it between BEGIN and COMMIT (a file of its own). The script names
// the client's table; the import aims it at its own. Tables are emptied
// between iterations, untimed.
//
// goal: vs_psql <= 1.3
// goal: vs_mariadb <= 1.3
// goal: vs_sqlite3 <= 1.3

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

constexpr std::uint32_t kStatements = 10'000;
constexpr const char* kRouteTable = "zevrindb_bench_sql_import_route";
constexpr const char* kClientTable = "zevrindb_bench_sql_import_client";

using zevrindb::bench::RoutePair;
using zevrindb::bench::shell_quoted;

std::uint16_t g_port = 0;
RoutePair g_pg;
RoutePair g_mariadb;
RoutePair g_sqlite;

// `qualified` is the client's table as the dialect quotes it with its schema.
std::string insert_script(std::string_view qualified, std::string_view quote) {
  const std::string columns = fmt::format("{0}id{0}, {0}label{0}, {0}amount{0}, {0}at{0}", quote);
  std::string sql;
  for (std::uint32_t i = 1; i <= kStatements; ++i) {
    sql += fmt::format("INSERT INTO {} ({}) VALUES ({}, 'label {}, ''quoted''', {}.25, '2024-01-01 00:00:{:02}');\n",
                       qualified, columns, i, i, i, i % 60);
  }
  return sql;
}

std::string import_body(std::string_view schema, std::string_view table, const std::string& sql) {
  return nlohmann::json{{"schema", schema}, {"table", table}, {"format", "sql"}, {"data", sql}, {"confirm", true}}
      .dump();
}

bool imported(const zevrindb::server::testing::ClientResponse& response) {
  return response.status == 200 &&
         response.body.find(fmt::format("\"rows_imported\":{},\"errors\":[]", kStatements)) != std::string::npos;
}

// Ours, then the client, in every iteration.
void run_pair(benchmark::State& state, const RoutePair& pair, const char* ratio) {
  zevrindb::bench::run_route_pair(state, g_port, "/api/import", pair, {"ours_ms", "reference_ms", ratio}, kStatements,
                                  imported);
}

void BM_SqlImportPostgres(benchmark::State& state) { run_pair(state, g_pg, "vs_psql"); }
void BM_SqlImportMariaDb(benchmark::State& state) { run_pair(state, g_mariadb, "vs_mariadb"); }
void BM_SqlImportSqlite(benchmark::State& state) { run_pair(state, g_sqlite, "vs_sqlite3"); }

BENCHMARK(BM_SqlImportPostgres)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_SqlImportMariaDb)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_SqlImportSqlite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// The route's table and the client's, empty and of the same columns.
std::vector<std::string> fresh_tables(std::string_view create, std::string_view columns) {
  return zevrindb::bench::fresh_tables(create, columns, kRouteTable, kClientTable);
}

// The script as a file, and the same between BEGIN and COMMIT.
struct Script {
  std::string sql;
  std::string file;
  std::string in_transaction;
};

Script write_script(const zevrindb::testing::TempDir& dir, std::string_view name, std::string sql) {
  Script script{std::move(sql), (dir.path() / fmt::format("{}.sql", name)).string(),
                (dir.path() / fmt::format("{}_tx.sql", name)).string()};
  std::ofstream(script.file, std::ios::binary) << script.sql;
  std::ofstream(script.in_transaction, std::ios::binary) << "BEGIN;\n" << script.sql << "COMMIT;\n";
  return script;
}

int run(int argc, char** argv) {
  zevrindb::bench::RouteServer server;
  zevrindb::testing::TempDir dir;

  const auto pg = zevrindb::bench::test_server_info("PG", zevrindb::core::DatabaseType::Postgres);
  const std::string pg_columns = "(id int8, label text, amount numeric(14,2), at timestamp)";
  const auto pg_cookie = server.session(pg, fresh_tables("CREATE UNLOGGED TABLE", pg_columns));
  if (!pg_cookie) return 1;
  const Script pg_script = write_script(dir, "pg", insert_script(fmt::format("\"public\".\"{}\"", kClientTable), "\""));
  const std::string psql = zevrindb::bench::psql_command(pg);
  g_pg = {*pg_cookie, import_body("public", kRouteTable, pg_script.sql),
          psql + fmt::format(" -q -1 -v ON_ERROR_STOP=1 -f {} > /dev/null", pg_script.file),
          psql + fmt::format(" -q -c 'TRUNCATE {}, {}'", kRouteTable, kClientTable)};

  const auto my = zevrindb::bench::test_server_info("MYSQL", zevrindb::core::DatabaseType::Mysql);
  const std::string my_columns = "(id bigint, label text, amount decimal(14,2), at datetime) ENGINE=InnoDB";
  const auto my_cookie = server.session(my, fresh_tables("CREATE TABLE", my_columns));
  if (!my_cookie) return 1;
  const Script my_script =
      write_script(dir, "mariadb", insert_script(fmt::format("`{}`.`{}`", my.database, kClientTable), "`"));
  ::setenv("MYSQL_PWD", std::string(my.password.expose_secret()).c_str(), 1);
  const std::string mariadb = fmt::format("mariadb --protocol=TCP -h {} -P {} -u {} {}", my.host,
                                          my.port.value_or(3306), my.username, my.database);
  g_mariadb = {*my_cookie, import_body(my.database, kRouteTable, my_script.sql),
               mariadb + " < " + my_script.in_transaction,
               mariadb + " -e " + shell_quoted(fmt::format("TRUNCATE {}; TRUNCATE {}", kRouteTable, kClientTable))};

  const std::string sqlite_file = (dir.path() / "import.db").string();
  zevrindb::core::ConnectionInfo lite;
  lite.database_type = zevrindb::core::DatabaseType::Sqlite;
  lite.database = sqlite_file;
  const std::string lite_columns = "(id INTEGER, label TEXT, amount DECIMAL(14,2), at TEXT)";
  const auto lite_cookie = server.session(lite, {fmt::format("CREATE TABLE {} {}", kRouteTable, lite_columns),
                                                 fmt::format("CREATE TABLE {} {}", kClientTable, lite_columns)});
  if (!lite_cookie) return 1;
  const Script lite_script =
      write_script(dir, "sqlite", insert_script(fmt::format("\"main\".\"{}\"", kClientTable), "\""));
  const std::string sqlite3 = "sqlite3 -bail " + shell_quoted(sqlite_file);
  g_sqlite = {*lite_cookie, import_body("main", kRouteTable, lite_script.sql),
              sqlite3 + " < " + shell_quoted(lite_script.in_transaction),
              sqlite3 + " " + shell_quoted(fmt::format("DELETE FROM {}; DELETE FROM {};", kRouteTable, kClientTable))};

  g_port = server.serve();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zevrindb::testing::guarded_main(run, argc, argv); }
