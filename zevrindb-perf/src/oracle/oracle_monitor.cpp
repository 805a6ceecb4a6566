/*
 * Reads Oracle's session, lock and parameter views into the monitoring records and kills sessions
 * by id. Both read paths first ask has_vsession_access and send no monitoring statement when it
 * answers no. After that the snapshot runs its sections one at a time, so a section without rows
 * to parse leaves its part unfilled and the later ones still run. The parsers look cells up by
 * upper-case names, because Oracle folds the unquoted aliases of the statements. Session ids are
 * SID and SERIAL# joined by a comma, the form kill_process puts into its statement.
 */
#include "oracle/oracle_monitor.hpp"

#include <utility>

#include <fmt/format.h>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::perf::oracle {

namespace {

constexpr std::string_view kTarget = "zevrindb_perf::oracle";

// Ties a section's statement to the area, privilege and grant reported when it is refused. The
// members are views, so they must point at text that outlives the awaits; the constants below use
// literals and the header's constants.
struct Step {
  std::string_view sql;
  std::string_view area;
  std::string_view privilege;
  std::string_view grant;
};

constexpr Step kProcesses{kProcessesSql, "processes", "SELECT on V$SESSION and V$SQL",
                          "GRANT SELECT ON V_$SESSION TO <user>; GRANT SELECT ON V_$SQL TO <user>;"};
constexpr Step kConnectionStats{kConnectionStatsSql, "connection_stats", "SELECT on V$SESSION and V$PARAMETER",
                                "GRANT SELECT ON V_$SESSION TO <user>; GRANT SELECT ON V_$PARAMETER TO <user>;"};
constexpr Step kLocks{kLocksSql, "locks", "SELECT on V$LOCK", "GRANT SELECT ON V_$LOCK TO <user>;"};
constexpr Step kBlocking{kBlockingSql, "blocking", "SELECT on V$SESSION", "GRANT SELECT ON V_$SESSION TO <user>;"};
constexpr Step kServerParams{kServerParamsSql, "server_params", "SELECT on V$PARAMETER",
                             "GRANT SELECT ON V_$PARAMETER TO <user>;"};

// A plain function, not a coroutine: it passes driver and snapshot on, so both must live until the
// result has been awaited. get_snapshot keeps them in its own frame and awaits each section at
// once.
boost::asio::awaitable<std::optional<TextTable>> oracle_section(const Driver& driver, core::PerfSnapshot& snapshot,
                                                                const Step& step, bool keep_notice = true) {
  return snapshot_section(driver, snapshot, step.sql, step.area, step.privilege, step.grant, keep_notice);
}

core::PermissionError no_access(std::string_view area) {
  return core::PermissionError{std::string(area), std::string(kNoAccessMessage), std::string(kNoAccessPrivilege),
                               std::string(kNoAccessGrant)};
}

// SID 123 with SERIAL# 45678 gives "123,45678". Oracle reuses a SID after a session ends, so the
// serial number is what tells two sessions with the same SID apart.
std::string session_id(const std::vector<std::string>& c, const std::vector<std::string>& row, std::string_view sid,
                       std::string_view serial) {
  return fmt::format("{},{}", cell(c, row, sid), cell(c, row, serial));
}

}  // namespace

boost::asio::awaitable<bool> has_vsession_access(Driver driver) {
  auto rows = co_await query_rows(std::move(driver), std::string(kAccessProbeSql));
  if (!rows) {
    core::logging::debug(kTarget, "oracle has_vsession_access query failed",
                         {core::logging::field("error", rows.error().message())});
    co_return false;
  }
  std::int64_t count = 0;
  // ROWNUM = 1 in the probe caps the count at 1 however many grants match. A result without rows
  // or cells keeps 0, which reads as no access.
  if (!rows->rows.empty() && !rows->rows.front().empty()) count = parse_count(rows->rows.front().front());
  const bool has_access = count > 0;
  core::logging::debug(kTarget, "oracle has_vsession_access", {core::logging::field("has_access", has_access)});
  co_return has_access;
}

boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver) {
  core::PerfSnapshot snapshot;
  if (!co_await has_vsession_access(driver)) {
    // Without access no monitoring statement is sent; the notices say what opens the views.
    for (const std::string_view area : {"processes", "connection_stats", "locks", "server_params"}) {
      // The list has no entry for blocking, in line with the full run below, where that section
      // drops its notice.
      snapshot.permission_errors.push_back(no_access(area));
    }
    co_return snapshot;
  }
  // Runs before blocking because its notice stands for both: the two statements read the same
  // views, V$SESSION and V$SQL.
  if (auto rows = co_await oracle_section(driver, snapshot, kProcesses)) snapshot.processes = parse_processes(*rows);
  if (auto rows = co_await oracle_section(driver, snapshot, kConnectionStats)) {
    snapshot.connection_stats = connection_figures(*rows);
  }
  if (auto rows = co_await oracle_section(driver, snapshot, kLocks)) snapshot.locks = parse_locks(*rows);
  // Whoever may not read the sessions was already told so by the processes section.
  if (auto rows = co_await oracle_section(driver, snapshot, kBlocking, false)) {
    snapshot.blocking_chains = parse_blocking(*rows);
  }
  if (auto rows = co_await oracle_section(driver, snapshot, kServerParams))
    snapshot.server_params = parse_params(*rows);
  co_return snapshot;
}

boost::asio::awaitable<std::vector<core::ActiveProcess>> get_processes(Driver driver) {
  // The probe runs again on each call. A refusal gives the same empty list as a server without
  // user sessions, so the caller cannot tell them apart.
  if (!co_await has_vsession_access(driver)) co_return std::vector<core::ActiveProcess>{};
  auto rows = co_await try_query(std::move(driver), std::string(kProcesses.sql), std::string(kProcesses.area),
                                 std::string(kProcesses.privilege), std::string(kProcesses.grant));
  if (!rows) co_return std::vector<core::ActiveProcess>{};
  co_return parse_processes(*rows);
}

boost::asio::awaitable<core::KillResult> kill_process(Driver driver, std::string pid) {
  // The id goes inside a quoted literal: only digits and commas may reach it.
  if (!is_oracle_pid(pid)) co_return core::KillResult{std::move(pid), false, std::string(kInvalidPid)};
  // The pid "123,45678" gives ALTER SYSTEM KILL SESSION '123,45678' IMMEDIATE.
  std::string sql = fmt::format("ALTER SYSTEM KILL SESSION '{}' IMMEDIATE", pid);
  // Both texts must be built before the call below, which moves pid away.
  std::string killed = fmt::format("Session {} killed", pid);
  co_return co_await run_kill(std::move(driver), std::move(pid), std::move(sql), std::move(killed));
}

std::vector<core::ActiveProcess> parse_processes(const TextTable& table) {
  // The command field carries the session's STATUS, and seconds is the time in its wait, not the
  // run time of the statement.
  static constexpr ProcessColumns kColumns{.pid = "SID",
                                           .serial = "SERIAL#",
                                           .user = "USERNAME",
                                           .host = "MACHINE",
                                           .command = "STATUS",
                                           .state = "STATE",
                                           .seconds = "SECONDS_IN_WAIT",
                                           .sql = "SQL_TEXT",
                                           .wait_type = "WAIT_CLASS",
                                           .wait_event = "EVENT",
                                           .idle_wait = "Idle"};
  return perf::parse_processes(table, kColumns);
}

std::vector<core::LockInfo> parse_locks(const TextTable& table) {
  // The statement lists only requests still waiting.
  return map_rows(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    // The fields are positional. REQUEST 6 becomes "request=6", and ID1 65570 with ID2 1234
    // becomes the object "65570:1234". The last field, the blocker, stays empty because V$LOCK
    // rows are read without one; blockers come from parse_blocking.
    return core::LockInfo{cell(c, row, "SID"),
                          cell(c, row, "TYPE"),
                          fmt::format("request={}", cell(c, row, "REQUEST")),
                          fmt::format("{}:{}", cell(c, row, "ID1"), cell(c, row, "ID2")),
                          "WAITING",
                          std::nullopt};
  });
}

std::vector<core::ServerParam> parse_params(const TextTable& table) {
  return map_rows(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    // The statement selects no category, so each parameter gets the same one.
    return core::ServerParam{cell(c, row, "NAME"), cell(c, row, "VALUE"), non_empty_cell(c, row, "DESCRIPTION"),
                             "general"};
  });
}

std::vector<core::BlockingChain> parse_blocking(const TextTable& table) {
  return group_blocking(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    // Both ids take the "sid,serial#" form, so a blocker's id from a chain can go to kill_process
    // as it stands.
    return BlockedRow{session_id(c, row, "BLOCKER_SID", "BLOCKER_SERIAL"), non_empty_cell(c, row, "BLOCKER_SQL"),
                      session_id(c, row, "WAITING_SID", "WAITING_SERIAL"), non_empty_cell(c, row, "WAITING_SQL"),
                      parse_count(cell(c, row, "WAIT_SECS"))};
  });
}

}  // namespace zevrindb::perf::oracle
