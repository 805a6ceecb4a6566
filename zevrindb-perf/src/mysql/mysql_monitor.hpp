#pragma once

// The monitor of MySQL and MariaDB sessions: fixed statements over
// information_schema, performance_schema and SHOW, mapped into the
// monitoring records; the statement statistics by digest and the slowest
// recorded text of one digest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/perf/query_helpers.hpp"
#include "zevrindb/perf/top_queries.hpp"

namespace zevrindb::perf::mysql {

// Anyone may end their own threads; others' need SUPER or CONNECTION ADMIN.
inline constexpr std::string_view kProcessesSql =
    "SELECT ID, USER, HOST, DB, COMMAND, TIME, STATE, INFO, USER = SUBSTRING_INDEX(CURRENT_USER(), '@', 1) OR "
    "EXISTS (SELECT 1 FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = CONCAT('''', "
    "SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''', SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''') AND "
    "PRIVILEGE_TYPE IN ('SUPER', 'CONNECTION ADMIN', 'CONNECTION_ADMIN')) AS can_kill "
    "FROM information_schema.PROCESSLIST ORDER BY TIME DESC";
inline constexpr std::string_view kStatusSql =
    "SHOW GLOBAL STATUS WHERE Variable_name IN ('Threads_connected', 'Threads_running', 'Max_used_connections', "
    "'Aborted_connects')";
inline constexpr std::string_view kMaxConnectionsSql = "SHOW GLOBAL VARIABLES WHERE Variable_name = 'max_connections'";
inline constexpr std::string_view kLocksSql =
    "SELECT ENGINE_TRANSACTION_ID, OBJECT_SCHEMA, OBJECT_NAME, LOCK_TYPE, LOCK_MODE, LOCK_STATUS, THREAD_ID FROM "
    "performance_schema.data_locks LIMIT 100";
inline constexpr std::string_view kBlockingSql =
    "SELECT wt.PROCESSLIST_ID AS waiting_pid, wp.INFO AS waiting_sql, wp.TIME AS wait_time, bt.PROCESSLIST_ID AS "
    "blocking_pid, bp.INFO AS blocking_sql FROM performance_schema.data_lock_waits r JOIN performance_schema.threads "
    "wt ON wt.THREAD_ID = r.REQUESTING_THREAD_ID JOIN performance_schema.threads bt ON bt.THREAD_ID = "
    "r.BLOCKING_THREAD_ID JOIN information_schema.PROCESSLIST wp ON wp.ID = wt.PROCESSLIST_ID JOIN "
    "information_schema.PROCESSLIST bp ON bp.ID = bt.PROCESSLIST_ID LIMIT 50";
// MariaDB (and MySQL before 8.0) lacks the two performance_schema views above;
// InnoDB's own tables hold the same facts, read into the same columns.
inline constexpr std::string_view kInnodbLocksSql =
    "SELECT l.lock_trx_id AS ENGINE_TRANSACTION_ID, REPLACE(SUBSTRING_INDEX(l.lock_table, '.', 1), '`', '') AS "
    "OBJECT_SCHEMA, REPLACE(SUBSTRING_INDEX(l.lock_table, '.', -1), '`', '') AS OBJECT_NAME, l.lock_type AS LOCK_TYPE, "
    "l.lock_mode AS LOCK_MODE, IF(w.requested_lock_id IS NULL, 'GRANTED', 'WAITING') AS LOCK_STATUS, "
    "t.trx_mysql_thread_id AS THREAD_ID FROM information_schema.INNODB_LOCKS l LEFT JOIN "
    "information_schema.INNODB_LOCK_WAITS w ON w.requested_lock_id = l.lock_id LEFT JOIN information_schema.INNODB_TRX "
    "t ON t.trx_id = l.lock_trx_id LIMIT 100";
inline constexpr std::string_view kInnodbBlockingSql =
    "SELECT r.trx_mysql_thread_id AS waiting_pid, r.trx_query AS waiting_sql, TIMESTAMPDIFF(SECOND, "
    "r.trx_wait_started, NOW()) AS wait_time, b.trx_mysql_thread_id AS blocking_pid, b.trx_query AS blocking_sql "
    "FROM information_schema.INNODB_LOCK_WAITS w JOIN information_schema.INNODB_TRX b ON b.trx_id = "
    "w.blocking_trx_id JOIN information_schema.INNODB_TRX r ON r.trx_id = w.requesting_trx_id LIMIT 50";
inline constexpr std::string_view kServerParamsSql =
    "SHOW GLOBAL VARIABLES WHERE Variable_name IN ('max_connections', 'innodb_buffer_pool_size', "
    "'innodb_log_file_size', 'wait_timeout', 'interactive_timeout', 'lock_wait_timeout', 'innodb_lock_wait_timeout', "
    "'max_allowed_packet', 'tmp_table_size', 'max_heap_table_size', 'sort_buffer_size', 'join_buffer_size', "
    "'thread_cache_size', 'table_open_cache', 'innodb_io_capacity')";
inline constexpr std::string_view kConsumersSql =
    "SELECT NAME, ENABLED FROM performance_schema.setup_consumers WHERE NAME IN ('events_statements_history', "
    "'events_statements_history_long')";

inline constexpr std::string_view kPrivilege = "PROCESS";
inline constexpr std::string_view kGrant = "GRANT PROCESS ON *.* TO '<user>'@'%';";

boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver);
boost::asio::awaitable<core::DbResult<std::vector<core::ActiveProcess>>> get_processes(Driver driver);
boost::asio::awaitable<core::KillResult> kill_process(Driver driver, std::string pid);
boost::asio::awaitable<TopQueriesOutcome> get_top_queries(Driver driver, std::optional<std::uint32_t> window,
                                                          std::string_view sort_col, std::string_view sort_dir);
// Never an error: a sample, or the reason there is none.
boost::asio::awaitable<core::QuerySampleResult> get_query_sample(Driver driver, std::string digest);

std::vector<core::ActiveProcess> parse_processes(const TextTable& table);
std::vector<core::LockInfo> parse_locks(const TextTable& table);
std::vector<core::ServerParam> parse_params(const TextTable& table);
// One chain per blocker, in no particular order.
std::vector<core::BlockingChain> parse_blocking(const TextTable& table);
std::string_view categorize_param(std::string_view name);
// The `Value` of the first row whose `Variable_name` is exactly `name`; 0 when none.
std::int64_t status_value(const TextTable& table, std::string_view name);
// Figures of SHOW GLOBAL STATUS: connected, running and the idle rest (never below 0).
core::ConnectionStats connection_stats(const TextTable& status);
// Processes whose state speaks of a lock or a wait.
std::int64_t lock_waiters(const std::vector<core::ActiveProcess>& processes);
// Non-empty and hexadecimal digits only: the one form a digest may take into a statement.
bool is_valid_digest(std::string_view text);
double picoseconds_to_ms(std::string_view text);
// The consumer's row says ENABLED "yes" in any case.
bool check_history_consumers(const TextTable& table, std::string_view consumer);

std::string top_queries_sql(std::optional<std::uint32_t> window, std::string_view sort_col, std::string_view sort_dir);
std::vector<core::TopQuery> parse_top_queries(const TextTable& table);
// Puts the rows in the order the statement asked for (see the definition).
void order_top_queries(std::vector<core::TopQuery>& queries, std::string_view sort_col, std::string_view sort_dir);

}  // namespace zevrindb::perf::mysql
