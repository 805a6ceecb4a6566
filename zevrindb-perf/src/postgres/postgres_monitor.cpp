/*
 * Reads PostgreSQL's activity, lock and settings views into the monitoring records, ends server
 * processes, and ranks or resets the statistics of pg_stat_statements. The snapshot runs its
 * sections in turn and leaves a part unfilled when its section yields no rows to parse. The
 * statement ranking first asks for the extension's version, since the names of the timing columns
 * depend on it, and then renames them so that one parser fits both forms. Caller text reaches a
 * statement only as a digit-checked process id or through the lookups for sort column and
 * direction.
 */
#include "postgres/postgres_monitor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace zevrindb::perf::postgres {

namespace {

constexpr std::string_view kGrantMonitor = "GRANT pg_monitor TO <user>;";
constexpr std::string_view kTopPrivilege = "pg_read_all_stats role or CREATE EXTENSION pg_stat_statements";
constexpr std::string_view kTopGrant =
    "GRANT pg_read_all_stats TO <user>;\n-- Or as superuser: CREATE EXTENSION IF NOT EXISTS pg_stat_statements;";

// Below it pg_stat_statements_info does not exist.
constexpr std::int64_t kStatsInfoVersion = 140000;

// Handed back inside a ResetOutcome, so a missing right reaches the caller as a notice with a
// grant to run, not as a failed call.
core::PermissionError reset_permission_error() {
  return {"top_queries_reset",
          "Resetting pg_stat_statements requires superuser or EXECUTE privilege on pg_stat_statements_reset().",
          "superuser or EXECUTE on pg_stat_statements_reset()",
          "GRANT EXECUTE ON FUNCTION pg_stat_statements_reset TO <your_user>;"};
}

// When the server has kept statement statistics since; none at the first
// step that fails or finds nothing.
boost::asio::awaitable<std::optional<std::string>> stats_collected_since(const Driver& driver) {
  // Each query depends on the one before: without the extension there are no statistics, and on an
  // older server the last statement would name a view that does not exist.
  auto extension = co_await query_rows(driver, std::string(kExtensionSql));
  if (!extension || extension->rows.empty()) co_return std::nullopt;
  auto version = co_await query_rows(driver, std::string(kVersionSql));
  if (!version || version->rows.empty()) co_return std::nullopt;
  // server_version_num packs the version into one number: 14.5 reads 140005 and passes the check
  // below, 13.11 reads 130011 and stops there.
  const std::int64_t number = parse_count(cell(version->columns, version->rows.front(), "server_version_num"));
  if (number > std::numeric_limits<std::int32_t>::max() || number < kStatsInfoVersion) co_return std::nullopt;
  auto since = co_await query_rows(driver, std::string(kStatsResetSql));
  if (!since || since->rows.empty()) co_return std::nullopt;
  // An empty stats_reset also gives none, so the caller never gets an empty time.
  co_return non_empty_cell(since->columns, since->rows.front(), "stats_reset");
}

}  // namespace

boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver) {
  core::PerfSnapshot snapshot;
  // A section that returns nothing leaves its field at the default and does not stop the ones
  // after it.
  if (auto rows = co_await snapshot_section(driver, snapshot, kProcessesSql, "processes",
                                            "pg_monitor role or superuser", kGrantMonitor)) {
    snapshot.processes = parse_processes(*rows);
  }
  if (auto rows = co_await snapshot_section(driver, snapshot, kConnectionStatsSql, "connection_stats",
                                            "pg_monitor role", kGrantMonitor)) {
    snapshot.connection_stats = parse_connection_stats(*rows);
  }
  if (auto rows = co_await snapshot_section(driver, snapshot, kLocksSql, "locks", "pg_monitor role", kGrantMonitor)) {
    snapshot.locks = parse_locks(*rows);
  }
  // Whoever may not read the chains was already told so by the sections above.
  if (auto rows = co_await snapshot_section(driver, snapshot, kBlockingSql, "blocking", "pg_monitor role",
                                            kGrantMonitor, false)) {
    snapshot.blocking_chains = parse_blocking(*rows);
  }
  if (auto rows = co_await snapshot_section(driver, snapshot, kServerParamsSql, "server_params", "any user",
                                            "-- pg_settings is readable by all users")) {
    snapshot.server_params = parse_params(*rows);
  }
  // This monitor also accepts drivers of other database types; for them the snapshot ends here,
  // without the extension and version queries.
  if (driver->database_type() != core::DatabaseType::Postgres) co_return snapshot;
  snapshot.stats_collected_since = co_await stats_collected_since(driver);
  co_return snapshot;
}

// Unlike the snapshot, which carries on past a failed section, this hands an error back to the
// caller.
boost::asio::awaitable<core::DbResult<std::vector<core::ActiveProcess>>> get_processes(Driver driver) {
  return process_list(std::move(driver), kProcessesSql, parse_processes);
}

boost::asio::awaitable<core::KillResult> kill_process(Driver driver, std::string pid) {
  // Only digits ever reach the statement.
  if (!is_numeric_pid(pid)) co_return core::KillResult{std::move(pid), false, "Invalid PID"};
  // Runs through execute and keeps the typed result, because a refusal shows only as a boolean
  // cell.
  auto result = co_await execute(std::move(driver), fmt::format("SELECT pg_terminate_backend({})", pid));
  if (!result) co_return core::KillResult{std::move(pid), false, result.error().message()};
  // The server answers false, without an error, for an id that is no server
  // process: nothing ended, and the caller must hear so.
  const auto* rows = std::get_if<core::QueryResult>(&result->value);
  // Only a leading boolean false counts as refused. The checks run from the outside in, so front()
  // is never called on an empty list; a result without rows or cells counts as success.
  const bool refused = rows != nullptr && !rows->rows.empty() && !rows->rows.front().empty() &&
                       rows->rows.front().front() == core::CellValue::boolean(false);
  if (refused) {
    // The message must be built before pid is moved into the result.
    std::string message = fmt::format("No such process {}; nothing was terminated", pid);
    co_return core::KillResult{std::move(pid), false, std::move(message)};
  }
  std::string message = fmt::format("Process {} terminated", pid);
  co_return core::KillResult{std::move(pid), true, std::move(message)};
}

// Has three results: an empty ResetOutcome when the statistics were reset, one with a notice when
// the right is missing, and the error itself for anything else.
boost::asio::awaitable<core::DbResult<ResetOutcome>> reset_top_query_stats(Driver driver) {
  auto reset = co_await query_rows(std::move(driver), std::string(kResetSql));
  if (reset) co_return ResetOutcome{};
  // The message text alone decides between a notice and an error.
  if (is_permission_error(reset.error().message())) co_return ResetOutcome{reset_permission_error()};
  co_return std::unexpected(std::move(reset.error()));
}

// Version 1.8 split planning from execution time and renamed the columns: "1.7" gives total_time,
// "1.8" gives total_exec_time. An empty or unknown version gets the newer names. The returned
// views point at literals and stay valid.
StatementColumns statement_columns(std::string_view extversion) {
  // Compared as whole strings, so "1.10" is not taken for "1.1" and gets the newer names.
  static constexpr std::array<std::string_view, 8> kOldVersions = {"1.0", "1.1", "1.2", "1.3",
                                                                   "1.4", "1.5", "1.6", "1.7"};
  if (std::find(kOldVersions.begin(), kOldVersions.end(), extversion) != kOldVersions.end()) {
    return {"total_time", "mean_time", "max_time"};
  }
  return {"total_exec_time", "mean_exec_time", "max_exec_time"};
}

// A coroutine that reads sort_col and sort_dir only after its first await, so the text behind both
// views must stay alive until the result has been awaited.
boost::asio::awaitable<TopQueriesOutcome> get_top_queries(Driver driver, std::string_view sort_col,
                                                          std::string_view sort_dir) {
  // A version check that fails says nothing: the statement then names the newer columns.
  std::string extversion;
  // Passes a copy of driver, since the ranking below still needs it.
  if (auto version = co_await query_rows(driver, std::string(kStatementsVersionSql));
      version && !version->rows.empty()) {
    extversion = cell(version->columns, version->rows.front(), "extversion");
  }
  co_return co_await run_top_queries(std::move(driver),
                                     top_queries_sql(statement_columns(extversion), sort_col, sort_dir), kTopPrivilege,
                                     kTopGrant, parse_top_queries);
}

std::string top_queries_sql(StatementColumns columns, std::string_view sort_col, std::string_view sort_dir) {
  // Built on each call because two entries depend on the extension's version. There is no entry
  // for rows_examined, as pg_stat_statements keeps no such count.
  const std::array<std::pair<std::string_view, std::string_view>, 4> sort_columns = {{
      {"call_count", "calls"},
      {"avg_exec_ms", columns.mean},
      {"max_exec_ms", columns.max},
      {"rows_sent", "rows"},
  }};
  // With the columns of version 1.7, "avg_exec_ms" sorts by mean_time. The total time is passed as
  // the column for names the table lacks.
  const std::string_view sort = sort_column(sort_columns, sort_col, columns.total);
  // The aliases total_ms, mean_ms and max_ms hide the version's column names from
  // parse_top_queries. The two ILIKE filters keep the monitor's own statements out of the ranking,
  // and with them any other statement that mentions those views.
  return fmt::format(
      "SELECT queryid, query, calls, {} AS total_ms, {}  AS mean_ms, {}   AS max_ms, rows FROM pg_stat_statements "
      "WHERE query NOT ILIKE '%pg_stat_statements%' AND query NOT ILIKE '%pg_stat_activity%' ORDER BY {} {} LIMIT {}",
      columns.total, columns.mean, columns.max, sort, sort_direction(sort_dir), kTopQueriesLimit);
}

std::vector<core::TopQuery> parse_top_queries(const TextTable& table) {
  static constexpr TopQueryColumns kColumns{.digest = "queryid",
                                            .sql_text = "query",
                                            .call_count = "calls",
                                            .total_ms = "total_ms",
                                            .avg_ms = "mean_ms",
                                            .max_ms = "max_ms",
                                            .rows_sent = "rows"};
  // queryid is a signed 64-bit number and arrives as decimal text. The loop below rewrites it in
  // hexadecimal without leading zeros: "255" becomes "ff". The cast to unsigned keeps a minus sign
  // out of negative ids.
  std::vector<core::TopQuery> queries = map_top_queries(table, kColumns);
  // The id's 64-bit pattern: -1 reads "ffffffffffffffff".
  for (core::TopQuery& q : queries) q.digest = fmt::format("{:x}", static_cast<std::uint64_t>(parse_count(q.digest)));
  return queries;
}

std::vector<core::ActiveProcess> parse_processes(const TextTable& table) {
  // The command field carries the backend's state, while the statement text goes to sql. Whether a
  // process is a system one or may be killed is read from the row, not worked out here.
  static constexpr ProcessColumns kColumns{.pid = "pid",
                                           .user = "usename",
                                           .database = "datname",
                                           .host = "client_addr",
                                           .command = "state",
                                           .seconds = "duration_secs",
                                           .sql = "query",
                                           .wait_type = "wait_event_type",
                                           .wait_event = "wait_event",
                                           .system = "is_system",
                                           .killable = "can_kill"};
  return perf::parse_processes(table, kColumns);
}

std::vector<core::LockInfo> parse_locks(const TextTable& table) {
  return map_rows(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    // The fields are positional: process, type, mode, object, status and blocker. Object and
    // blocker are optional and stay unset when their cells are empty.
    return core::LockInfo{cell(c, row, "pid"),    cell(c, row, "locktype"),
                          cell(c, row, "mode"),   non_empty_cell(c, row, "object"),
                          cell(c, row, "status"), non_empty_cell(c, row, "blocked_by")};
  });
}

std::vector<core::ServerParam> parse_params(const TextTable& table) {
  return map_rows(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    std::string value = cell(c, row, "setting");
    // The unit is appended, not multiplied in: shared_buffers with setting 16384 and unit 8kB
    // reads "16384 8kB". A setting without a unit, such as max_connections, keeps its bare number.
    if (auto unit = non_empty_cell(c, row, "unit")) value = fmt::format("{} {}", value, *unit);
    return core::ServerParam{cell(c, row, "name"), std::move(value), non_empty_cell(c, row, "short_desc"),
                             cell(c, row, "category")};
  });
}

std::vector<core::BlockingChain> parse_blocking(const TextTable& table) {
  return group_blocking(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    // Each row pairs one waiter with one blocker, blocker first; group_blocking gathers the rows
    // into chains. The ids are plain process ids, the form kill_process accepts.
    return BlockedRow{cell(c, row, "blocker_pid"), non_empty_cell(c, row, "blocker_sql"), cell(c, row, "waiting_pid"),
                      non_empty_cell(c, row, "waiting_sql"), parse_count(cell(c, row, "wait_time"))};
  });
}

core::ConnectionStats parse_connection_stats(const TextTable& table) {
  // Names the column that holds the number of waiting sessions, which must match the alias in
  // kConnectionStatsSql.
  return connection_figures(table, "waiting_on_lock");
}

}  // namespace zevrindb::perf::postgres
