#pragma once

// The monitor of PostgreSQL and Redshift sessions: fixed statements over the
// statistics views, mapped into the monitoring records. Redshift shares it
// but stops before the statement-statistics part and never resets.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/perf/query_helpers.hpp"
#include "zevrindb/perf/top_queries.hpp"

namespace zevrindb::perf::postgres {

// The statements, sent as written.
// Anything but a client backend is the server's own worker; where the type
// is hidden from this user, a process without a role is one. Who may end a
// session follows pg_signal_backend(): a superuser any, nobody else a
// superuser's, others those of roles they act as or with pg_signal_backend.
inline constexpr std::string_view kProcessesSql =
    "SELECT a.pid, a.usename, a.datname, a.client_addr::text, a.state, a.wait_event_type, a.wait_event, "
    "EXTRACT(EPOCH FROM (now() - a.query_start))::int AS duration_secs, a.query, "
    "CASE WHEN a.backend_type IS NOT NULL THEN a.backend_type <> 'client backend' "
    "WHEN a.usesysid IS NULL THEN true END AS is_system, "
    "CASE WHEN a.backend_type <> 'client backend' OR r.oid IS NULL THEN false "
    "WHEN current_setting('is_superuser') = 'on' THEN true WHEN r.rolsuper THEN false "
    "ELSE pg_has_role(r.oid, 'USAGE') OR pg_has_role('pg_signal_backend', 'USAGE') END AS can_kill "
    "FROM pg_stat_activity a LEFT JOIN pg_roles r ON r.oid = a.usesysid WHERE a.pid != pg_backend_pid() "
    "ORDER BY duration_secs DESC NULLS LAST";
inline constexpr std::string_view kConnectionStatsSql =
    "SELECT (SELECT setting::int FROM pg_settings WHERE name = 'max_connections') AS max_conn, count(*) AS total, "
    "count(*) FILTER (WHERE state = 'active') AS active, count(*) FILTER (WHERE state = 'idle') AS idle, count(*) "
    "FILTER (WHERE state = 'idle in transaction') AS idle_in_txn, count(*) FILTER (WHERE wait_event_type = 'Lock') "
    "AS waiting_on_lock FROM pg_stat_activity";
inline constexpr std::string_view kLocksSql =
    "SELECT l.pid::text, l.locktype, l.mode, COALESCE(c.relname, l.locktype || ':' || COALESCE(l.objid::text, '')) "
    "AS object, CASE WHEN l.granted THEN 'GRANTED' ELSE 'WAITING' END AS status, (SELECT ba.pid::text FROM pg_locks "
    "bl JOIN pg_stat_activity ba ON ba.pid = bl.pid WHERE bl.relation = l.relation AND bl.granted AND bl.pid != "
    "l.pid LIMIT 1) AS blocked_by FROM pg_locks l LEFT JOIN pg_class c ON c.oid = l.relation WHERE NOT l.granted "
    "LIMIT 100";
inline constexpr std::string_view kBlockingSql =
    "SELECT blocked.pid::text AS waiting_pid, blocked.query AS waiting_sql, EXTRACT(EPOCH FROM (now() - "
    "blocked.query_start))::int AS wait_time, blocker.pid::text AS blocker_pid, blocker.query AS blocker_sql FROM "
    "pg_stat_activity blocked JOIN LATERAL unnest(pg_blocking_pids(blocked.pid)) AS blocker_pid ON true JOIN "
    "pg_stat_activity blocker ON blocker.pid = blocker_pid WHERE cardinality(pg_blocking_pids(blocked.pid)) > 0 "
    "LIMIT 50";
inline constexpr std::string_view kServerParamsSql =
    "SELECT name, setting, unit, short_desc, category FROM pg_settings WHERE name IN ('max_connections', "
    "'shared_buffers', 'effective_cache_size', 'work_mem', 'maintenance_work_mem', 'wal_buffers', 'lock_timeout', "
    "'deadlock_timeout', 'statement_timeout', 'idle_in_transaction_session_timeout', 'max_parallel_workers', "
    "'max_worker_processes', 'max_locks_per_transaction', 'log_lock_waits', 'temp_buffers') ORDER BY name";
inline constexpr std::string_view kExtensionSql = "SELECT 1 FROM pg_extension WHERE extname = 'pg_stat_statements'";
inline constexpr std::string_view kVersionSql =
    "SELECT current_setting('server_version_num')::int AS server_version_num";
inline constexpr std::string_view kStatsResetSql =
    "SELECT to_char(stats_reset AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS stats_reset FROM "
    "pg_stat_statements_info LIMIT 1";
inline constexpr std::string_view kResetSql = "SELECT pg_stat_statements_reset()";
inline constexpr std::string_view kStatementsVersionSql =
    "SELECT extversion FROM pg_extension WHERE extname = 'pg_stat_statements' LIMIT 1";

// The time columns of pg_stat_statements, renamed in its version 1.8.
struct StatementColumns {
  std::string_view total;
  std::string_view mean;
  std::string_view max;
};
StatementColumns statement_columns(std::string_view extversion);

boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver);
boost::asio::awaitable<core::DbResult<std::vector<core::ActiveProcess>>> get_processes(Driver driver);
boost::asio::awaitable<core::KillResult> kill_process(Driver driver, std::string pid);
// Runs the reset whatever the kind: the manager refuses the other kinds first.
boost::asio::awaitable<core::DbResult<ResetOutcome>> reset_top_query_stats(Driver driver);

// PostgreSQL keeps no last-execution time: a window is checked by the caller but not applied.
boost::asio::awaitable<TopQueriesOutcome> get_top_queries(Driver driver, std::string_view sort_col,
                                                          std::string_view sort_dir);
std::string top_queries_sql(StatementColumns columns, std::string_view sort_col, std::string_view sort_dir);
std::vector<core::TopQuery> parse_top_queries(const TextTable& table);

std::vector<core::ActiveProcess> parse_processes(const TextTable& table);
std::vector<core::LockInfo> parse_locks(const TextTable& table);
std::vector<core::ServerParam> parse_params(const TextTable& table);
// One chain per blocker, in the order blockers first appear.
std::vector<core::BlockingChain> parse_blocking(const TextTable& table);
core::ConnectionStats parse_connection_stats(const TextTable& table);

}  // namespace zevrindb::perf::postgres
