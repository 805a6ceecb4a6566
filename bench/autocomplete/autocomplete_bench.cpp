// goal: vs_catalogue <= 5 (BM_AutocompleteCold)
// goal: warm_ms <= 50 (BM_AutocompleteWarm)
//
// SchemaExplorer::autocomplete with an empty prefix over a schema of 300
// tables of 4 columns, on PostgreSQL and MariaDB (the test servers,
// ZEVRINDB_TEST_PG_* and ZEVRINDB_TEST_MYSQL_*) and on a SQLite file, with
// the session's catalogue cache: cold (the cache emptied before each answer,
// as after DDL) and warm (answered from memory). Each iteration also runs the
// reference, one statement through the same driver that returns the same
// table and "table.column" names from the catalogue, so every ratio pairs
// both in one run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/ops/schema/schema_explorer.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

namespace core = zevrindb::core;
using zevrindb::ops::schema::CatalogueCache;
using zevrindb::ops::schema::SchemaExplorer;
using Clock = std::chrono::steady_clock;

// PostgreSQL keeps the tables of an earlier run, so after a change here its schema has to be
// dropped before the count matches again.
constexpr int kTables = 300;
// 300 * 5 = 1,500. The answer's tables and columns together, and the reference's rows, must each
// come to exactly this, so a column added to the tables below changes the factor too.
constexpr std::size_t kNames = kTables * 5;  // each table and its four columns
// Written into the SQL unquoted and inside string literals, so it has to stay a plain lower-case
// identifier.
constexpr const char* kSchema = "zevrindb_bench_autocomplete";

// One prepared database. The explorer and the reference share its driver, so neither gains from a
// different connection path.
struct Database {
  std::shared_ptr<const core::DatabaseDriver> driver;
  std::string schema;
  std::string catalogue_sql;  // the reference
};

// Keyed by the name that ends each benchmark's name. Filled before register_all reads it and
// emptied only after the last benchmark, since run keeps a reference to an entry.
std::map<std::string, Database, std::less<>> g_databases;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// True only for a row result of exactly kNames rows. The cap of 100,000 lies far above 1,500, so
// surplus rows show up as a wrong count instead of being cut off.
bool reference_once(const Database& db) {
  auto result = db.driver->execute_with_max_rows(db.catalogue_sql, 100'000);
  const auto* rows = result ? std::get_if<core::QueryResult>(&result->value) : nullptr;
  return rows != nullptr && rows->rows.size() == kNames;
}

// The bench's own time is the answer's; the reference runs beside it, in
// the first kReferenceRuns iterations (a warm answer is so much quicker that
// running it every time would take minutes).
constexpr int kReferenceRuns = 30;

// Times autocomplete by hand and reports its mean beside the reference's. A failure on either side
// ends the run before any counter is set.
void run(benchmark::State& state, const std::string& kind, bool warm) {
  const Database& db = g_databases.at(kind);
  // A new cache for each call: the first iteration starts with it empty even when warm, and later
  // warm iterations find what that one left.
  auto cache = std::make_shared<CatalogueCache>();
  const SchemaExplorer explorer(db.driver, cache);
  double ours = 0;
  double reference = 0;
  int reference_runs = 0;
  for (auto _ : state) {
    // Done before the clock starts, so emptying the cache is not counted as part of the cold
    // answer.
    if (!warm) cache->clear();
    const auto started = Clock::now();
    auto suggestions = zevrindb::testing::run_sync(explorer.autocomplete(db.schema, ""));
    const double took = ms_since(started);
    // 300 tables and 1,200 columns are expected. A partial answer would be quicker and make the
    // ratio look better than it is, so it counts as a failure.
    if (!suggestions || suggestions->tables.size() + suggestions->columns.size() != kNames) {
      state.SkipWithError(suggestions ? "wrong number of names" : suggestions.error().message().c_str());
      return;
    }
    // The library wants seconds: an answer of 250 ms is handed over as 0.25.
    state.SetIterationTime(took / 1000.0);
    ours += took;
    // Comes after the answer's time is recorded, so iterations past the thirtieth still count for
    // the answer.
    if (reference_runs == kReferenceRuns) continue;
    const auto reference_started = Clock::now();
    if (!reference_once(db)) {
      state.SkipWithError("the catalogue query failed");
      return;
    }
    reference += ms_since(reference_started);
    ++reference_runs;
  }
  // The two means have divisors of their own: with 1,000 warm iterations, ours is divided by 1,000
  // and the reference by 30. The first iteration runs both, so reference_runs is at least 1 here.
  const double answer_ms = ours / static_cast<double>(state.iterations());
  const double catalogue_ms = reference / reference_runs;
  state.counters[warm ? "warm_ms" : "cold_ms"] = answer_ms;
  state.counters["catalogue_ms"] = catalogue_ms;
  state.counters["vs_catalogue"] = answer_ms / catalogue_ms;
}

// Registers a cold and a warm benchmark for each prepared database, with names such as
// BM_AutocompleteCold/sqlite. The lambda keeps its own copy of the kind because it runs after this
// loop has ended.
void register_all() {
  for (const auto& [kind, db] : g_databases) {
    for (const bool warm : {false, true}) {
      benchmark::RegisterBenchmark(fmt::format("BM_Autocomplete{}/{}", warm ? "Warm" : "Cold", kind).c_str(),
                                   [kind = kind, warm](benchmark::State& state) { run(state, kind, warm); })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->MinTime(1.0);
    }
  }
}

// The kTables tables, made one statement each.
bool make_tables(const core::DatabaseDriver& driver, const char* label, const std::function<std::string(int)>& sql) {
  // Counts from 1 to kTables inclusive, the same t1 to t300 that the PostgreSQL loop makes, and
  // stops at the first statement that fails.
  for (int i = 1; i <= kTables; ++i) {
    if (auto made = driver.execute(sql(i)); !made)
      return fmt::print(stderr, "{}: {}\n", label, made.error().message()), false;
  }
  return true;
}

bool prepare_postgres() {
  const auto info = zevrindb::bench::test_server_info("PG", core::DatabaseType::Postgres);
  auto driver = zevrindb::driver_postgres::PostgresDriverFactory::build(info, false);
  if (!driver) return fmt::print(stderr, "PostgreSQL: {}\n", driver.error().message()), false;
  std::shared_ptr<const core::DatabaseDriver> shared(std::move(*driver));
  // One block makes the schema and its tables in a single round trip. It takes effect as a whole
  // or not at all, so finding the schema means its tables are there too. The outer {0} and {1} are
  // filled here, the inner %s by the server: i = 7 makes t7.
  const std::string create = fmt::format(
      "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = '{0}') THEN "
      "CREATE SCHEMA {0}; FOR i IN 1..{1} LOOP "
      "EXECUTE format('CREATE TABLE {0}.t%s (id int PRIMARY KEY, name text, amount numeric, at timestamptz)', i); "
      "END LOOP; END IF; END $$",
      kSchema, kTables);
  if (auto made = shared->execute(create); !made)
    return fmt::print(stderr, "PostgreSQL: {}\n", made.error().message()), false;
  // The reference returns 300 table names and 1,200 "table.column" names, the 1,500 rows that
  // reference_once expects.
  g_databases["postgres"] = {shared, kSchema,
                             fmt::format("SELECT table_name::text FROM information_schema.tables WHERE table_schema = "
                                         "'{0}' UNION ALL SELECT table_name || '.' || column_name FROM "
                                         "information_schema.columns WHERE table_schema = '{0}'",
                                         kSchema)};
  return true;
}

// A schema is a database here. Each statement commits by itself, so each has its own IF NOT
// EXISTS, and a run after an interrupted one makes just the tables still lacking.
bool prepare_mariadb() {
  auto info = zevrindb::bench::test_server_info("MYSQL", core::DatabaseType::Mysql);
  auto driver = zevrindb::driver_mysql::MysqlDriverFactory().create(info);
  if (!driver) return fmt::print(stderr, "MariaDB: {}\n", driver.error().message()), false;
  std::shared_ptr<const core::DatabaseDriver> shared(std::move(*driver));
  if (auto made = shared->execute(fmt::format("CREATE DATABASE IF NOT EXISTS {}", kSchema)); !made) {
    return fmt::print(stderr, "MariaDB: {}\n", made.error().message()), false;
  }
  const bool made = make_tables(*shared, "MariaDB", [](int i) {
    return fmt::format(
        "CREATE TABLE IF NOT EXISTS {}.t{} (id int PRIMARY KEY, name text, amount decimal(12,2), at datetime)", kSchema,
        i);
  });
  if (!made) return false;
  g_databases["mariadb"] = {shared, kSchema,
                            fmt::format("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '{0}' "
                                        "UNION ALL SELECT CONCAT(TABLE_NAME, '.', COLUMN_NAME) FROM "
                                        "information_schema.COLUMNS WHERE TABLE_SCHEMA = '{0}'",
                                        kSchema)};
  return true;
}

// The file's path travels in the host field. The file is new for each run, so the tables are
// created without IF NOT EXISTS.
bool prepare_sqlite(const std::string& path) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Sqlite;
  info.host = path;
  auto driver = zevrindb::driver_sqlite::SqliteDriverFactory().create(info);
  if (!driver) return fmt::print(stderr, "SQLite: {}\n", driver.error().message()), false;
  std::shared_ptr<const core::DatabaseDriver> shared(std::move(*driver));
  const bool made = make_tables(*shared, "SQLite", [](int i) {
    return fmt::format("CREATE TABLE t{} (id INTEGER PRIMARY KEY, name TEXT, amount NUMERIC, at TEXT)", i);
  });
  if (!made) return false;
  g_databases["sqlite"] = {shared, "main",
                           "SELECT name FROM sqlite_master WHERE type = 'table' UNION ALL SELECT m.name || '.' || "
                           "p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table'"};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zevrindb::testing::TempDir dir;
  // The databases are prepared in turn, and the first failure ends the program before any
  // benchmark is registered.
  if (!prepare_postgres() || !prepare_mariadb() || !prepare_sqlite((dir.path() / "bench.db").string())) return 1;
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The drivers are disconnected and released while `dir`, which holds the SQLite file, still
  // exists.
  for (auto& [kind, db] : g_databases) (void)db.driver->disconnect();
  g_databases.clear();
  return 0;
}
