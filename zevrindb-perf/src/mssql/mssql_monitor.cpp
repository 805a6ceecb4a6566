/*
 * Sends the fixed SQL Server statements one after another over one driver and turns the returned
 * text tables into the records of a performance snapshot. A section that yields a table hands it
 * to the matching parser; a section that yields none leaves its part of the snapshot at the
 * default, and the next one still runs. The parsers look cells up by column name, so their names
 * have to agree with the aliases in the statements.
 */
#include "mssql/mssql_monitor.hpp"

#include <utility>

namespace zevrindb::perf::mssql {

namespace {

// One snapshot section; every SQL Server section names the same privilege.
boost::asio::awaitable<std::optional<TextTable>> section(const Driver& driver, core::PerfSnapshot& snapshot,
                                                         std::string_view sql, std::string_view area,
                                                         bool keep_notice = true) {
  return snapshot_section(driver, snapshot, sql, area, kPrivilege, kGrant, keep_notice);
}

}  // namespace

boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver) {
  core::PerfSnapshot snapshot;
  if (auto rows = co_await section(driver, snapshot, kSnapshotProcessesSql, "processes")) {
    snapshot.processes = parse_processes(*rows);
  }
  if (auto rows = co_await section(driver, snapshot, kConnectionStatsSql, "connection_stats")) {
    snapshot.connection_stats = connection_stats(*rows);
  }
  // Whoever may not read the requests was already told so by the sections above.
  if (auto rows = co_await section(driver, snapshot, kBlockingSql, "blocking", false)) {
    snapshot.blocking_chains = parse_blocking(*rows);
  }
  if (auto rows = co_await section(driver, snapshot, kLocksSql, "locks")) snapshot.locks = parse_locks(*rows);
  if (auto rows = co_await section(driver, snapshot, kServerParamsSql, "server_params")) {
    snapshot.server_params = parse_params(*rows);
  }
  co_return snapshot;
}

// Hands back the helper's awaitable without being a coroutine itself. The unqualified
// parse_processes is this namespace's one-argument parser, passed along to map the table.
boost::asio::awaitable<core::DbResult<std::vector<core::ActiveProcess>>> get_processes(Driver driver) {
  return process_list(std::move(driver), kProcessesSql, parse_processes);
}

boost::asio::awaitable<core::KillResult> kill_process(Driver driver, std::string pid) {
  return kill_numbered(std::move(driver), std::move(pid), "Session");
}

std::vector<core::ActiveProcess> parse_processes(const TextTable& table) {
  // These names must equal the aliases of both process statements, since the snapshot and the
  // process list share this parser.
  static constexpr ProcessColumns kColumns{.pid = "session_id",
                                           .user = "login_name",
                                           .database = "db_name",
                                           .host = "host_name",
                                           .command = "command",
                                           .state = "status",
                                           .seconds = "elapsed_secs",
                                           .sql = "sql_text",
                                           .wait_type = "wait_type"};
  return perf::parse_processes(table, kColumns);
}

std::vector<core::LockInfo> parse_locks(const TextTable& table) {
  return map_rows(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    // The record is filled by position, so the order of these values must follow LockInfo's
    // members. An empty object description becomes no value instead of an empty string.
    return core::LockInfo{cell(c, row, "pid"),          cell(c, row, "resource_type"),
                          cell(c, row, "request_mode"), non_empty_cell(c, row, "object"),
                          cell(c, row, "status"),       std::nullopt};
  });
}

std::vector<core::ServerParam> parse_params(const TextTable& table) {
  return map_rows(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    return core::ServerParam{cell(c, row, "name"), cell(c, row, "value"), non_empty_cell(c, row, "description"),
                             "general"};
  });
}

std::vector<core::BlockingChain> parse_blocking(const TextTable& table) {
  return group_blocking(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    // The second value would be the blocker's own statement, which kBlockingSql does not select.
    // wait_secs is already in seconds, so it is only parsed here.
    return BlockedRow{cell(c, row, "blocker_pid"), std::nullopt, cell(c, row, "waiting_pid"),
                      non_empty_cell(c, row, "waiting_sql"), parse_count(cell(c, row, "wait_secs"))};
  });
}

core::ConnectionStats connection_stats(const TextTable& table) {
  core::ConnectionStats stats = connection_figures(table);
  // A configured limit of 0 becomes 32767, while 500 stays 500. The row check comes first so that
  // an empty table keeps its zeros and does not claim a limit nobody read.
  if (!table.rows.empty() && stats.max_connections == 0) stats.max_connections = kUnlimitedConnections;
  return stats;
}

}  // namespace zevrindb::perf::mssql
