/*
 * Pairs the fixed SQL Server statements with the parsers that read their results, the two being
 * tied together by column aliases: renaming an alias here means changing the parser too. The
 * coroutines take a driver and do the talking to the server, whereas the parsers work on a
 * finished table and need no connection. The statements have no parameters, so they are sent as
 * they stand.
 */
#pragma once

// The monitor of SQL Server sessions: fixed statements over the dynamic
// management views and sys.configurations, mapped into the monitoring records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/perf/query_helpers.hpp"

namespace zevrindb::perf::mssql {

// The snapshot's request list; the process list sends the same without r.cpu_time.
inline constexpr std::string_view kSnapshotProcessesSql =
    "SELECT r.session_id, s.login_name, s.host_name, DB_NAME(r.database_id) AS db_name, r.status, r.command, "
    "r.wait_type, r.wait_time, r.cpu_time, r.total_elapsed_time / 1000 AS elapsed_secs, SUBSTRING(t.text, "
    "(r.statement_start_offset/2)+1, CASE WHEN r.statement_end_offset = -1 THEN LEN(t.text) ELSE "
    "(r.statement_end_offset - r.statement_start_offset)/2 + 1 END) AS sql_text FROM sys.dm_exec_requests r JOIN "
    "sys.dm_exec_sessions s ON r.session_id = s.session_id CROSS APPLY sys.dm_exec_sql_text(r.sql_handle) t WHERE "
    "s.is_user_process = 1 ORDER BY r.total_elapsed_time DESC";
// Statement offsets count bytes of two-byte characters and start at 0, hence the halving and the +
// 1: offsets 20 to 58 give position 11 and length 20. An end offset of -1 means the rest of the
// batch. Elapsed time is cut to whole seconds, so 2999 ms reads as 2.
inline constexpr std::string_view kProcessesSql =
    "SELECT r.session_id, s.login_name, s.host_name, DB_NAME(r.database_id) AS db_name, r.status, r.command, "
    "r.wait_type, r.wait_time, r.total_elapsed_time / 1000 AS elapsed_secs, SUBSTRING(t.text, "
    "(r.statement_start_offset/2)+1, CASE WHEN r.statement_end_offset = -1 THEN LEN(t.text) ELSE "
    "(r.statement_end_offset - r.statement_start_offset)/2 + 1 END) AS sql_text FROM sys.dm_exec_requests r JOIN "
    "sys.dm_exec_sessions s ON r.session_id = s.session_id CROSS APPLY sys.dm_exec_sql_text(r.sql_handle) t WHERE "
    "s.is_user_process = 1 ORDER BY r.total_elapsed_time DESC";
// Five scalar subqueries, so the result is one row. The figures count different things and need
// not add up: total and idle count user sessions, active counts their running requests, and
// waiting counts blocked requests without the user-process filter.
inline constexpr std::string_view kConnectionStatsSql =
    "SELECT (SELECT CAST(value_in_use AS INT) FROM sys.configurations WHERE name = 'user connections') AS max_conn, "
    "(SELECT COUNT(*) FROM sys.dm_exec_sessions WHERE is_user_process = 1) AS total, (SELECT COUNT(*) FROM "
    "sys.dm_exec_requests r JOIN sys.dm_exec_sessions s ON r.session_id = s.session_id WHERE s.is_user_process = 1) "
    "AS active, (SELECT COUNT(*) FROM sys.dm_exec_sessions WHERE is_user_process = 1 AND status = 'sleeping') AS "
    "idle, (SELECT COUNT(*) FROM sys.dm_exec_requests WHERE blocking_session_id != 0) AS waiting";
// One row per blocked request, so a blocker can appear in several rows until parse_blocking groups
// them. The text is the whole batch, not the single statement cut out above, and a wait of 900 ms
// reads as 0 seconds.
inline constexpr std::string_view kBlockingSql =
    "SELECT r.session_id AS waiting_pid, r.blocking_session_id AS blocker_pid, r.wait_type, r.wait_time / 1000 AS "
    "wait_secs, t.text AS waiting_sql FROM sys.dm_exec_requests r CROSS APPLY sys.dm_exec_sql_text(r.sql_handle) t "
    "WHERE r.blocking_session_id != 0";
// Lists requests still waiting for a lock; locks already granted are left out.
inline constexpr std::string_view kLocksSql =
    "SELECT request_session_id AS pid, resource_type, request_mode, resource_description AS object, request_status "
    "AS status FROM sys.dm_tran_locks WHERE request_status = 'WAIT' ORDER BY request_session_id";
// value_in_use is a sql_variant, so it is cast to text for the table. A name the server does not
// know simply gives no row.
inline constexpr std::string_view kServerParamsSql =
    "SELECT name, CAST(value_in_use AS NVARCHAR(256)) AS value, description FROM sys.configurations WHERE name IN "
    "('max degree of parallelism', 'cost threshold for parallelism', 'max server memory (MB)', 'min server memory "
    "(MB)', 'user connections', 'locks', 'max worker threads', 'blocked process threshold (s)', 'query wait (s)') "
    "ORDER BY name";

// Goes with kGrant into the snapshot sections, so the two must describe the same right.
inline constexpr std::string_view kPrivilege = "VIEW SERVER STATE";
inline constexpr std::string_view kGrant = "GRANT VIEW SERVER STATE TO [<user>];";

// SQL Server reports an unlimited connection count as 0.
inline constexpr std::int64_t kUnlimitedConnections = 32767;

boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver);
// Here a failure travels in the result, whereas get_snapshot can only return a snapshot.
boost::asio::awaitable<core::DbResult<std::vector<core::ActiveProcess>>> get_processes(Driver driver);
boost::asio::awaitable<core::KillResult> kill_process(Driver driver, std::string pid);

std::vector<core::ActiveProcess> parse_processes(const TextTable& table);
std::vector<core::LockInfo> parse_locks(const TextTable& table);
std::vector<core::ServerParam> parse_params(const TextTable& table);
// One chain per blocker, in no particular order; SQL Server names no blocker statement.
std::vector<core::BlockingChain> parse_blocking(const TextTable& table);
// The figures of the first row; all 0 without one.
core::ConnectionStats connection_stats(const TextTable& table);

}  // namespace zevrindb::perf::mssql
