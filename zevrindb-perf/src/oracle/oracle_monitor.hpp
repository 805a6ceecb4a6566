#pragma once

// The monitor of Oracle sessions: an access probe, then fixed statements over
// V$SESSION, V$SQL, V$LOCK and V$PARAMETER mapped into the monitoring records.
// A process id is "sid,serial#".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/perf/query_helpers.hpp"

namespace zevrindb::perf::oracle {

// Counts 1 for an account that may read the monitoring views. The last branch
// requires a grant on each of the five views the monitor reads: the list and
// its threshold change together.
inline constexpr std::string_view kAccessProbeSql =
    "SELECT COUNT(*) FROM ( SELECT 1 FROM SESSION_PRIVS WHERE PRIVILEGE IN ('SELECT ANY TABLE','SELECT ANY "
    "DICTIONARY') UNION ALL SELECT 1 FROM SESSION_ROLES WHERE ROLE IN ('SELECT_CATALOG_ROLE','OEM_MONITOR') UNION ALL "
    "SELECT 1 FROM ( SELECT COUNT(DISTINCT TABLE_NAME) AS n FROM USER_TAB_PRIVS WHERE TABLE_NAME IN "
    "('V_$SESSION','V_$SQL','V_$LOCK','V_$PARAMETER','V_$SQLSTATS') AND PRIVILEGE IN ('SELECT','READ') ) WHERE n >= "
    "5 /* must equal the number of views listed above; keep in sync with the V$ queries in get_snapshot */ ) WHERE "
    "ROWNUM = 1";

inline constexpr std::string_view kProcessesSql =
    "SELECT s.SID, s.SERIAL#, s.USERNAME, s.OSUSER, s.MACHINE, s.STATUS, s.STATE, s.WAIT_CLASS, s.EVENT, "
    "s.SECONDS_IN_WAIT, (SELECT SQL_TEXT FROM V$SQL WHERE SQL_ID = s.SQL_ID AND ROWNUM = 1) AS SQL_TEXT FROM "
    "V$SESSION s WHERE s.TYPE = 'USER' AND s.USERNAME IS NOT NULL ORDER BY s.SECONDS_IN_WAIT DESC NULLS LAST";
inline constexpr std::string_view kConnectionStatsSql =
    "SELECT (SELECT VALUE FROM V$PARAMETER WHERE NAME = 'sessions') AS max_conn, (SELECT COUNT(*) FROM V$SESSION "
    "WHERE TYPE = 'USER') AS total, (SELECT COUNT(*) FROM V$SESSION WHERE TYPE = 'USER' AND STATUS = 'ACTIVE') AS "
    "active, (SELECT COUNT(*) FROM V$SESSION WHERE TYPE = 'USER' AND STATUS = 'INACTIVE') AS idle, (SELECT COUNT(*) "
    "FROM V$SESSION WHERE TYPE = 'USER' AND STATE = 'WAITING' AND WAIT_CLASS != 'Idle') AS waiting FROM DUAL";
inline constexpr std::string_view kLocksSql =
    "SELECT l.SID, l.TYPE, l.LMODE, l.REQUEST, l.ID1, l.ID2 FROM V$LOCK l WHERE l.REQUEST > 0 ORDER BY l.SID";
inline constexpr std::string_view kBlockingSql =
    "SELECT w.SID AS waiting_sid, w.SERIAL# AS waiting_serial, (SELECT SQL_TEXT FROM V$SQL WHERE SQL_ID = w.SQL_ID "
    "AND ROWNUM = 1) AS waiting_sql, h.SID AS blocker_sid, h.SERIAL# AS blocker_serial, (SELECT SQL_TEXT FROM V$SQL "
    "WHERE SQL_ID = h.SQL_ID AND ROWNUM = 1) AS blocker_sql, w.SECONDS_IN_WAIT AS wait_secs FROM V$SESSION w JOIN "
    "V$SESSION h ON w.BLOCKING_SESSION = h.SID WHERE w.BLOCKING_SESSION IS NOT NULL AND w.BLOCKING_SESSION != 0";
inline constexpr std::string_view kServerParamsSql =
    "SELECT NAME, VALUE, DESCRIPTION FROM V$PARAMETER WHERE NAME IN ('sessions', 'processes', 'open_cursors', "
    "'sga_target', 'pga_aggregate_target', 'db_cache_size', 'shared_pool_size', 'cursor_sharing', "
    "'parallel_max_servers', 'undo_retention') ORDER BY NAME";

inline constexpr std::string_view kNoAccessMessage = "Insufficient privileges to query Oracle V$ monitoring views";
inline constexpr std::string_view kNoAccessPrivilege =
    "SELECT_CATALOG_ROLE (or DBA) \u2014 or individual GRANTs on V_$SESSION, V_$SQL, V_$LOCK, V_$PARAMETER, "
    "V_$SQLSTATS";
inline constexpr std::string_view kNoAccessGrant =
    "GRANT SELECT_CATALOG_ROLE TO <user>;-- or grant individual views:GRANT SELECT ON V_$SESSION TO <user>;GRANT "
    "SELECT ON V_$SQL TO <user>;GRANT SELECT ON V_$LOCK TO <user>;GRANT SELECT ON V_$PARAMETER TO <user>;GRANT "
    "SELECT ON V_$SQLSTATS TO <user>;";

inline constexpr std::string_view kInvalidPid = "Invalid PID format. Use SID,SERIAL# (e.g. 123,45678)";

// Never fails: a probe that cannot run means no access.
boost::asio::awaitable<bool> has_vsession_access(Driver driver);
boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver);
// Empty without access or on any failure.
boost::asio::awaitable<std::vector<core::ActiveProcess>> get_processes(Driver driver);
boost::asio::awaitable<core::KillResult> kill_process(Driver driver, std::string pid);

std::vector<core::ActiveProcess> parse_processes(const TextTable& table);
std::vector<core::LockInfo> parse_locks(const TextTable& table);
std::vector<core::ServerParam> parse_params(const TextTable& table);
// One chain per blocker, in no particular order.
std::vector<core::BlockingChain> parse_blocking(const TextTable& table);

}  // namespace zevrindb::perf::oracle
