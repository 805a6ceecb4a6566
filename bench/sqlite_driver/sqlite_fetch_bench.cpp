// The SQLite driver against the sqlite3 shell on one database file:
//   - 1,000,000 rows of 8 columns through execute_with_max_rows, against the
//     shell printing the same query to /dev/null;
//   - get_rows of a 50-row page at OFFSET 900,000, against the shell printing
//     the same SELECT.
// The shell's times include starting the process (a few milliseconds).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/testing/test_env.hpp"

extern char** environ;

namespace {

using zevrindb::driver_sqlite::SqliteDriver;

// Used as the number of rows built, the row limit given to the driver and the count checked
// afterwards, so the limit cannot cut the result short.
constexpr int kRows = 1'000'000;
constexpr std::uint32_t kPageSize = 50;
// Pages count from 1: 900,000 / 50 + 1 = 18,001, and the 18,000 pages before it hold the 900,000
// rows to skip.
constexpr std::uint32_t kPage = 900'000 / kPageSize + 1;  // OFFSET 900,000
constexpr const char* kFetchSql = "SELECT * FROM t";
// The numbers are written out here, so a change to kPageSize or kPage has to be repeated in this
// text or the two sides read different pages.
constexpr const char* kPageSql = "SELECT * FROM \"t\"   LIMIT 50 OFFSET 900000";  // the text get_rows sends

std::string g_path;
std::unique_ptr<SqliteDriver> g_driver;

// Fills the table in one INSERT from a recursive query that counts from 1 to kRows. Row 7, for
// example, gets qty 7, price 1.75, name 'name 7', code 'C00000007', ratio 1.0 and flag 1. The
// values depend only on the row number, so each run measures the same data.
bool build_database(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const std::string sql = fmt::format(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER, price REAL, name TEXT, code VARCHAR(16), "
      "ratio DOUBLE, note TEXT, flag BOOLEAN);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO t SELECT i, i % 1000, i * 0.25, 'name ' || i, printf('C%08d', i), i / 7.0, "
      "'a somewhat longer note for row ' || i, i % 2 FROM n;",
      kRows);
  // sqlite3_exec runs the CREATE and the INSERT in turn and stops at the first error, so one
  // result covers both.
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Runs the shell on the file with `sql`, its output going to /dev/null.
bool run_shell(const char* sql) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The arguments go straight to the program with no command shell between, so the double quotes
  // in kPageSql need no escaping. The list must end in a null pointer, and the casts are there
  // because posix_spawn takes non-const strings.
  std::vector<char*> argv{const_cast<char*>(ZEVRINDB_SQLITE3_SHELL), g_path.data(), const_cast<char*>(sql), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself. When it is not zero there is no child, so the
  // function must return before waitpid.
  const int rc = posix_spawn(&pid, ZEVRINDB_SQLITE3_SHELL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Waiting here makes the measured time cover the shell's whole run and reaps the process. The
  // exit code means something only after a normal exit, hence WIFEXITED first; a shell killed by a
  // signal counts as failed.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DriverFetch(benchmark::State& state) {
  for (auto _ : state) {
    auto result = g_driver->execute_with_max_rows(kFetchSql, kRows);
    // The row count is checked in every iteration, so a short read ends the benchmark with an
    // error instead of reporting a fast time.
    if (!result || std::get<zevrindb::core::QueryResult>(result->value).rows.size() != kRows) {
      state.SkipWithError("the driver did not read every row");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ShellFetch(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_shell(kFetchSql)) {
      state.SkipWithError("the sqlite3 shell failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DriverPage(benchmark::State& state) {
  zevrindb::core::RowQueryOptions options;
  options.page = kPage;
  options.page_size = kPageSize;
  for (auto _ : state) {
    auto page = g_driver->get_rows("main", "t", options);
    if (!page || page->rows.size() != kPageSize) {
      state.SkipWithError("the driver did not read the page");
      return;
    }
    benchmark::DoNotOptimize(page);
  }
}

void BM_ShellPage(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_shell(kPageSql)) {
      state.SkipWithError("the sqlite3 shell failed");
      return;
    }
  }
}

BENCHMARK(BM_DriverFetch)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ShellFetch)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DriverPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ShellPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  zevrindb::testing::TempDir dir;
  g_path = (dir.path() / "bench.db").string();
  if (!build_database(g_path)) {
    fmt::print(stderr, "could not build the benchmark database\n");
    return 1;
  }
  auto driver = SqliteDriver::open({.path = g_path, .read_only = false, .pool = {}});
  if (!driver) {
    fmt::print(stderr, "{}\n", driver.error().message());
    return 1;
  }
  // The benchmark functions reach the driver through this global, so it has to be set before the
  // benchmarks run.
  g_driver = std::move(*driver);

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("1,000,000-row fetch: driver time / sqlite3 shell time", "BM_DriverFetch", "BM_ShellFetch");
  reporter.print_ratio("50-row page at OFFSET 900,000: driver time / sqlite3 shell time", "BM_DriverPage",
                       "BM_ShellPage");
  benchmark::Shutdown();
  (void)g_driver->disconnect();
  // The driver is a global and would otherwise outlive `dir`, the local that owns the folder of
  // its database file.
  g_driver.reset();
  return 0;
}
