/*
 * Routes each operation of the manager to the monitor of the driver's kind. The public methods are
 * thin: each copies the driver handle into a file-local coroutine, which asks the driver for its
 * kind and awaits the matching monitor. Kinds without a given feature get a fixed answer here,
 * such as an empty list, a refusal text or a not-supported error, and no statement runs for them.
 * Redshift shares the PostgreSQL monitor for snapshots, processes and kills, but not for top
 * queries or the statistics reset.
 */
#include "zevrindb/perf/performance_manager.hpp"

#include <utility>

#include <fmt/format.h>

#include "dynamodb/dynamodb_monitor.hpp"
#include "mongodb/mongodb_monitor.hpp"
#include "mssql/mssql_monitor.hpp"
#include "mssql/mssql_top_queries.hpp"
#include "mysql/mysql_monitor.hpp"
#include "oracle/oracle_monitor.hpp"
#include "oracle/oracle_top_queries.hpp"
#include "postgres/postgres_monitor.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "sqlite/sqlite_monitor.hpp"

namespace zevrindb::perf {

namespace {

using core::DatabaseType;

// Hands the pid back with success false, so the caller sees a refused kill in the same form as one
// refused by a server.
core::KillResult dynamodb_kill(std::string pid) {
  return {std::move(pid), false, "DynamoDB is a managed AWS service \u2014 there are no user processes to terminate."};
}

// The manager's operations own a copy of the driver handle, so a manager
// dropped while one runs frees nothing under it.
boost::asio::awaitable<core::DbResult<core::PerfSnapshot>> snapshot_of(Driver driver) {
  // The kind is read first because the chosen case moves the driver away.
  const DatabaseType kind = driver->database_type();
  switch (kind) {
    case DatabaseType::Postgres:
    case DatabaseType::Redshift:
      co_return co_await postgres::get_snapshot(std::move(driver));
    case DatabaseType::Mysql:
      co_return co_await mysql::get_snapshot(std::move(driver));
    case DatabaseType::Mssql:
      co_return co_await mssql::get_snapshot(std::move(driver));
    case DatabaseType::Oracle:
      co_return co_await oracle::get_snapshot(std::move(driver));
    case DatabaseType::MongoDb:
      co_return co_await mongodb::get_snapshot(std::move(driver));
    case DatabaseType::DynamoDb:
      // This monitor returns a bare snapshot, not a DbResult; co_return wraps it as a success, so
      // this kind never reports an error here.
      co_return co_await dynamodb::get_snapshot(std::move(driver));
    case DatabaseType::Sqlite:
      // Needs neither the driver nor a co_await: the snapshot comes from a plain call.
      co_return sqlite::snapshot();
  }
  // Reached only by a value that no case names. The switch has no default, so a compiler that
  // checks enum switches can point out a newly added kind.
  co_return core::PerfSnapshot{};
}

// Lists sessions through the kind's monitor. An error from the monitor passes through unchanged,
// so an empty list from the last line means a kind without sessions, not a failed query.
boost::asio::awaitable<core::DbResult<std::vector<core::ActiveProcess>>> processes_of(Driver driver) {
  const DatabaseType kind = driver->database_type();
  switch (kind) {
    case DatabaseType::Postgres:
    case DatabaseType::Redshift:
      co_return co_await postgres::get_processes(std::move(driver));
    case DatabaseType::Mysql:
      co_return co_await mysql::get_processes(std::move(driver));
    case DatabaseType::Mssql:
      co_return co_await mssql::get_processes(std::move(driver));
    case DatabaseType::Oracle:
      co_return co_await oracle::get_processes(std::move(driver));
    case DatabaseType::MongoDb:
      co_return co_await mongodb::get_processes(std::move(driver));
    case DatabaseType::Sqlite:
    case DatabaseType::DynamoDb:
      break;
  }
  co_return std::vector<core::ActiveProcess>{};
}

// Ends one session. Two kinds of failure stay apart: a refusal is a KillResult with success false,
// while a monitor's error travels as the DbResult's error. kill_process passes that error on;
// kill_all folds it into a result.
boost::asio::awaitable<core::DbResult<core::KillResult>> kill_on(Driver driver, std::string pid) {
  const DatabaseType kind = driver->database_type();
  switch (kind) {
    case DatabaseType::Postgres:
    case DatabaseType::Redshift:
      co_return co_await postgres::kill_process(std::move(driver), std::move(pid));
    case DatabaseType::Sqlite:
      co_return sqlite::kill_process(std::move(pid));
    case DatabaseType::DynamoDb:
      co_return dynamodb_kill(std::move(pid));
    case DatabaseType::Mysql:
      co_return co_await mysql::kill_process(std::move(driver), std::move(pid));
    case DatabaseType::Mssql:
      co_return co_await mssql::kill_process(std::move(driver), std::move(pid));
    case DatabaseType::Oracle:
      co_return co_await oracle::kill_process(std::move(driver), std::move(pid));
    case DatabaseType::MongoDb:
      co_return co_await mongodb::kill_process(std::move(driver), std::move(pid));
  }
  // The pid is still intact here, since only a case that returns moves it.
  co_return core::KillResult{std::move(pid), false, "Unknown database kind"};
}

// Awaits each kill before starting the next, so results[i] always belongs to pids[i]. With three
// ids whose second kill fails, the third is still tried and three results come back; an empty list
// gives an empty answer.
boost::asio::awaitable<std::vector<core::KillResult>> kill_all(Driver driver, std::vector<std::string> pids) {
  std::vector<core::KillResult> results;
  results.reserve(pids.size());
  for (std::string& pid : pids) {
    // The pid is passed as a copy because the error branch below still needs the original.
    auto result = co_await kill_on(driver, pid);
    if (result) {
      results.push_back(std::move(*result));
    } else {
      results.push_back(core::KillResult{std::move(pid), false, result.error().message()});
    }
  }
  co_return results;
}

boost::asio::awaitable<core::DbResult<ResetOutcome>> reset_on(Driver driver) {
  // Redshift is turned away here too, although it uses the PostgreSQL monitor elsewhere. An
  // unsupported kind is an error; a ResetOutcome with a permission error is kept for a server that
  // refused.
  if (driver->database_type() != DatabaseType::Postgres) {
    co_return std::unexpected(core::ZevrinDbError::not_supported(std::string(kResetNotSupported)));
  }
  co_return co_await postgres::reset_top_query_stats(std::move(driver));
}

boost::asio::awaitable<TopQueriesOutcome> top_queries_on(Driver driver, std::optional<std::uint32_t> hours,
                                                         std::string sort_col, std::string sort_dir) {
  // The bound is checked before the kind is looked at, so hours out of range are an error even for
  // kinds that would answer with an empty list.
  if (auto bound = check_top_queries_hours_bound(hours); !bound) co_return std::unexpected(std::move(bound.error()));
  // Zero means no window, so the monitors need not treat it specially: 0 becomes none, 24 stays
  // 24, and none stays none because an empty optional does not equal 0.
  const std::optional<std::uint32_t> window = hours == 0u ? std::nullopt : hours;
  switch (driver->database_type()) {
    case DatabaseType::Postgres:
      // PostgreSQL gets no window, so hours within the bound have no effect on its answer.
      co_return co_await postgres::get_top_queries(std::move(driver), sort_col, sort_dir);
    case DatabaseType::Mysql:
      co_return co_await mysql::get_top_queries(std::move(driver), window, sort_col, sort_dir);
    case DatabaseType::Mssql:
      co_return co_await mssql::get_top_queries(std::move(driver), window, sort_col, sort_dir);
    case DatabaseType::Oracle:
      co_return co_await oracle::get_top_queries(std::move(driver), window, sort_col, sort_dir);
    case DatabaseType::Sqlite:
    case DatabaseType::Redshift:
    case DatabaseType::MongoDb:
    case DatabaseType::DynamoDb:
      break;
  }
  co_return std::vector<core::TopQuery>{};
}

// Only MySQL looks the digest up. The other kinds ignore it and answer with no sample and a fixed
// text saying why.
boost::asio::awaitable<core::QuerySampleResult> sample_on(Driver driver, std::string digest) {
  switch (driver->database_type()) {
    case DatabaseType::Mysql:
      co_return co_await mysql::get_query_sample(std::move(driver), std::move(digest));
    case DatabaseType::Postgres:
    case DatabaseType::Redshift:
      co_return core::QuerySampleResult{
          std::nullopt,
          "Postgres stores the normalized query text in pg_stat_statements \u2014 the SQL shown above is the actual "
          "query template. Individual execution samples are not retained by default."};
    case DatabaseType::Mssql:
      co_return core::QuerySampleResult{
          std::nullopt,
          "SQL Server's dm_exec_query_stats captures the actual statement text \u2014 the SQL shown above is the "
          "real query, not a normalized template."};
    case DatabaseType::Sqlite:
    case DatabaseType::Oracle:
    case DatabaseType::MongoDb:
    case DatabaseType::DynamoDb:
      break;
  }
  co_return core::QuerySampleResult{std::nullopt, "Query sample lookup is not supported for this database."};
}

}  // namespace

void write_json(core::json::Writer& w, const ResetOutcome& outcome) {
  w.begin_object();
  w.key("success");
  // Success is derived from the missing permission error, so the two members cannot contradict
  // each other; the second key is written only on a refusal.
  w.boolean(!outcome.permission_error);
  if (outcome.permission_error) {
    w.key("permission_error");
    core::write_json(w, *outcome.permission_error);
  }
  w.end_object();
}

// This method and those below are plain functions, not coroutines: the driver is copied into the
// callee's frame during the call itself. As a coroutine, a method would keep only a pointer to the
// manager and read driver_ after it might be gone.
PerformanceManager::Result<core::PerfSnapshot> PerformanceManager::get_snapshot() const { return snapshot_of(driver_); }

PerformanceManager::Result<std::vector<core::ActiveProcess>> PerformanceManager::get_processes() const {
  return processes_of(driver_);
}

PerformanceManager::Result<core::KillResult> PerformanceManager::kill_process(std::string pid) const {
  return kill_on(driver_, std::move(pid));
}

boost::asio::awaitable<std::vector<core::KillResult>> PerformanceManager::kill_processes(
    std::vector<std::string> pids) const {
  return kill_all(driver_, std::move(pids));
}

boost::asio::awaitable<TopQueriesOutcome> PerformanceManager::get_top_queries(std::optional<std::uint32_t> hours,
                                                                              std::string sort_col,
                                                                              std::string sort_dir) const {
  return top_queries_on(driver_, hours, std::move(sort_col), std::move(sort_dir));
}

boost::asio::awaitable<core::QuerySampleResult> PerformanceManager::get_query_sample(std::string digest) const {
  return sample_on(driver_, std::move(digest));
}

PerformanceManager::Result<ResetOutcome> PerformanceManager::reset_top_query_stats() const { return reset_on(driver_); }

}  // namespace zevrindb::perf
