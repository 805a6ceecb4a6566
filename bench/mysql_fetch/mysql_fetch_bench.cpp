// Fetch speed of the MySQL driver: 1,000,000 rows of 8 columns of mixed types
// through `execute_with_max_rows`, against the `mariadb --batch` client
// fetching the same query to /dev/null, both from the test server
// (ZEVRINDB_TEST_MYSQL_*; start it with scripts/test-servers.sh). And a cap
// of 100 over a 10,000,000-row sequence against fetching 100 rows, in turns,
// with the time from the capped answer until the server's process list no
// longer shows the statement (gone_ms).
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <unistd.h>

#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/testing/guarded_main.hpp"

namespace {

constexpr std::uint32_t kRows = 1'000'000;
constexpr const char* kQuery = "SELECT * FROM bench_rows";

// The test server, with its own database; the bench's database is g_database.
zevrindb::core::ConnectionInfo g_server;
std::string g_database;
std::unique_ptr<zevrindb::core::DatabaseDriver> g_driver;

std::uint16_t port() { return g_server.port.value_or(3306); }

// Runs statements on a plain client connection; false on an error.
bool admin(const std::string& sql) {
  MYSQL* handle = mysql_init(nullptr);
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(handle, MYSQL_OPT_PROTOCOL, &protocol);
  const std::string password(g_server.password.expose_secret());
  bool ok = mysql_real_connect(handle, g_server.host.c_str(), g_server.username.c_str(), password.c_str(),
                               g_server.database.c_str(), port(), nullptr, CLIENT_MULTI_STATEMENTS) != nullptr &&
            mysql_query(handle, sql.c_str()) == 0;
  while (ok) {
    if (MYSQL_RES* result = mysql_store_result(handle)) mysql_free_result(result);
    const int next = mysql_next_result(handle);
    if (next < 0) break;
    ok = next == 0;
  }
  if (!ok) fmt::print(stderr, "setup failed: {}\n", mysql_error(handle));
  mysql_close(handle);
  return ok;
}

void BM_Driver(benchmark::State& state) {
  for (auto _ : state) {
    auto result = g_driver->execute_with_max_rows(kQuery, kRows);
    if (!result || std::get<zevrindb::core::QueryResult>(result->value).rows.size() != kRows) {
      state.SkipWithError("the driver did not read every row");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_MariadbClient(benchmark::State& state) {
  ::setenv("MYSQL_PWD", std::string(g_server.password.expose_secret()).c_str(), 1);
  const std::string command =
      fmt::format("mariadb --no-defaults --batch --protocol=tcp -h {} -P {} -u {} -D {} -e '{}' > /dev/null",
                  g_server.host, port(), g_server.username, g_database, kQuery);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the mariadb client failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

std::size_t rows_of(const zevrindb::core::DbResult<zevrindb::core::ExecutionResult>& result) {
  return result ? std::get<zevrindb::core::QueryResult>(result->value).rows.size() : 0;
}

void BM_DriverCap100Of10M(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr std::string_view kCapped = "SELECT seq FROM seq_1_to_10000000";
  const std::string running =
      fmt::format("SELECT COUNT(*) FROM information_schema.processlist WHERE info = '{}'", kCapped);
  double capped_s = 0;
  double fetch_s = 0;
  double gone_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto capped = g_driver->execute_with_max_rows(kCapped, 100);
    const auto answered = Clock::now();
    capped_s += std::chrono::duration<double>(answered - start).count();
    if (rows_of(capped) != 100) {
      state.SkipWithError("the capped read failed");
      return;
    }
    while (true) {
      const auto count = g_driver->execute(running);
      if (rows_of(count) != 1) {
        state.SkipWithError("the process list could not be read");
        return;
      }
      if (std::get<zevrindb::core::QueryResult>(count->value).rows[0][0] == zevrindb::core::CellValue::integer(0))
        break;
    }
    gone_s += std::chrono::duration<double>(Clock::now() - answered).count();
    start = Clock::now();
    const auto hundred = g_driver->execute_with_max_rows("SELECT seq FROM seq_1_to_100", 100);
    fetch_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (rows_of(hundred) != 100) {
      state.SkipWithError("the 100-row read failed");
      return;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["cap_us"] = capped_s / n * 1e6;
  state.counters["fetch100_us"] = fetch_s / n * 1e6;
  state.counters["vs_fetch100"] = capped_s / fetch_s;
  state.counters["gone_ms"] = gone_s / n * 1e3;
}

BENCHMARK(BM_Driver)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_DriverCap100Of10M)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_MariadbClient)->Unit(benchmark::kMillisecond)->MinTime(5.0);

int run(int argc, char** argv) {
  g_server = zevrindb::bench::test_server_info("MYSQL", zevrindb::core::DatabaseType::Mysql);
  g_database = fmt::format("zdm_bench_fetch_{}", ::getpid());
  if (!admin(fmt::format(
          "CREATE DATABASE `{0}`; CREATE TABLE `{0}`.bench_rows (id INT PRIMARY KEY, big BIGINT, label VARCHAR(40), "
          "amount DECIMAL(12,4), ratio DOUBLE, created DATETIME(6), flag TINYINT(1), note TEXT); "
          "INSERT INTO `{0}`.bench_rows SELECT seq, seq * 1000003, CONCAT('row-', seq), seq / 7, seq / 3, "
          "TIMESTAMP'2024-01-01 00:00:00.5' + INTERVAL seq SECOND, seq % 2, REPEAT('x', seq % 50) "
          "FROM seq_1_to_{1}",
          g_database, kRows))) {
    return 1;
  }
  zevrindb::core::ConnectionInfo info = g_server;
  info.database = g_database;
  auto driver = zevrindb::driver_mysql::MysqlDriverFactory().create(info);
  if (!driver) {
    fmt::print(stderr, "connect failed: {}\n", driver.error().message());
    admin(fmt::format("DROP DATABASE `{}`", g_database));
    return 1;
  }
  g_driver = std::move(*driver);

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("driver time / mariadb --batch time", "BM_Driver", "BM_MariadbClient");
  benchmark::Shutdown();
  g_driver.reset();
  admin(fmt::format("DROP DATABASE `{}`", g_database));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zevrindb::testing::guarded_main(run, argc, argv); }
