/*
 * Gathers MySQL's processes, counters, locks and statement digests as text tables and maps them to
 * monitoring records. The snapshot is built in a fixed order on one driver, because later steps
 * write into the connection figures or count over the processes read before. The lock sections
 * fall back to InnoDB's tables when a view is missing. Top queries are sorted once by the server
 * and again after parsing, and a sample lookup checks the digest before it is placed in any SQL,
 * then tries the two history tables in turn.
 */
#include "mysql/mysql_monitor.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace zevrindb::perf::mysql {

namespace {

using namespace std::string_view_literals;

// Named for the digest list only; the snapshot sections pass kPrivilege and kGrant instead.
constexpr std::string_view kTopPrivilege = "SELECT ON performance_schema.*";
constexpr std::string_view kTopGrant = "GRANT SELECT ON performance_schema.* TO '<user>'@'%';";

// order_top_queries tests these same names again. A name added here needs a branch there too, or
// the rows the server sorted by the new column are sorted again by total time.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSortColumns = {{
    {"call_count", "COUNT_STAR"},
    {"avg_exec_ms", "AVG_TIMER_WAIT"},
    {"max_exec_ms", "MAX_TIMER_WAIT"},
    {"rows_examined", "SUM_ROWS_EXAMINED"},
    {"rows_sent", "SUM_ROWS_SENT"},
    {"no_index_used", "SUM_NO_INDEX_USED"},
}};

// Case matters in this search, which is why lock_waiters lists both "lock" and "Lock".
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return contains(text, part); });
}

// One snapshot section; every MySQL section names the same privilege.
boost::asio::awaitable<std::optional<TextTable>> mysql_section(const Driver& driver, core::PerfSnapshot& snapshot,
                                                               std::string_view sql, std::string_view area,
                                                               bool keep_notice = true) {
  return snapshot_section(driver, snapshot, sql, area, kPrivilege, kGrant, keep_notice);
}

// The performance_schema view, or InnoDB's tables where the server has no such view.
boost::asio::awaitable<std::optional<TextTable>> lock_section(const Driver& driver, core::PerfSnapshot& snapshot,
                                                              std::string_view sql, std::string_view innodb_sql,
                                                              std::string_view area, bool keep_notice = true) {
  // The first try bypasses the section step, so a missing view leaves no mark on the snapshot
  // before the fallback has had its turn.
  auto rows = co_await query_rows(driver, std::string(sql));
  if (rows) co_return std::move(*rows);
  // MySQL words an unknown table as "Table 'a.b' doesn't exist". Only that error selects the
  // InnoDB statement; after any other, the same statement is sent again through the section step,
  // so that its failure is handled like that of the other sections.
  const bool missing_view = contains(rows.error().message(), "doesn't exist");
  const std::string_view chosen = missing_view ? innodb_sql : sql;
  co_return co_await mysql_section(driver, snapshot, chosen, area, keep_notice);
}

// The slowest recorded text of the digest in one history table; none when
// the statement fails or finds no text.
boost::asio::awaitable<std::optional<std::string>> sample_from(const Driver& driver, std::string_view table,
                                                               std::string_view digest) {
  // Both values are pasted into the text unescaped: the table must be one of the fixed names used
  // below, and the digest must already have passed is_valid_digest.
  auto rows = co_await query_rows(
      driver, fmt::format("SELECT SQL_TEXT FROM performance_schema.{} WHERE DIGEST = '{}' AND SQL_TEXT IS NOT NULL "
                          "ORDER BY TIMER_WAIT DESC LIMIT 1",
                          table, digest));
  // A failed statement and an empty result look the same to the caller, which then goes on to the
  // next table or to a message.
  if (!rows || rows->rows.empty()) co_return std::nullopt;
  co_return non_empty_cell(rows->columns, rows->rows.front(), "SQL_TEXT");
}

}  // namespace

boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver) {
  core::PerfSnapshot snapshot;
  // The processes are read first because the count of lock waiters further down is taken from
  // them.
  if (auto rows = co_await mysql_section(driver, snapshot, kProcessesSql, "processes")) {
    snapshot.processes = parse_processes(*rows);
  }
  if (auto rows = co_await mysql_section(driver, snapshot, kStatusSql, "connection_stats")) {
    snapshot.connection_stats = connection_stats(*rows);
  }
  // Must follow the status section, whose assignment replaces the whole connection record and
  // would wipe a limit stored earlier. An empty result leaves the limit as it was.
  if (auto rows = co_await mysql_section(driver, snapshot, kMaxConnectionsSql, "max_connections")) {
    if (!rows->rows.empty()) {
      snapshot.connection_stats.max_connections = parse_count(cell(rows->columns, rows->rows.front(), "Value"));
    }
  }
  // No statement is sent for this figure. It too has to come after the record was assigned, and it
  // is 0 when the process section gave nothing.
  snapshot.connection_stats.waiting_on_locks = lock_waiters(snapshot.processes);
  if (auto rows = co_await lock_section(driver, snapshot, kLocksSql, kInnodbLocksSql, "locks")) {
    snapshot.locks = parse_locks(*rows);
  }
  // Whoever may not read the waits was already told so by the sections above.
  if (auto rows = co_await lock_section(driver, snapshot, kBlockingSql, kInnodbBlockingSql, "blocking", false)) {
    snapshot.blocking_chains = parse_blocking(*rows);
  }
  if (auto rows = co_await mysql_section(driver, snapshot, kServerParamsSql, "server_params")) {
    snapshot.server_params = parse_params(*rows);
  }
  co_return snapshot;
}

boost::asio::awaitable<core::DbResult<std::vector<core::ActiveProcess>>> get_processes(Driver driver) {
  return process_list(std::move(driver), kProcessesSql, parse_processes);
}

boost::asio::awaitable<core::KillResult> kill_process(Driver driver, std::string pid) {
  return kill_numbered(std::move(driver), std::move(pid), "Process");
}

// This is a coroutine that reads the sort views again after the server has answered, so the caller
// must keep the text behind them alive until it finishes.
boost::asio::awaitable<TopQueriesOutcome> get_top_queries(Driver driver, std::optional<std::uint32_t> window,
                                                          std::string_view sort_col, std::string_view sort_dir) {
  auto outcome = co_await run_top_queries(std::move(driver), top_queries_sql(window, sort_col, sort_dir), kTopPrivilege,
                                          kTopGrant, parse_top_queries);
  // Sorts the rows in place; a failed outcome is returned unchanged.
  if (outcome) order_top_queries(*outcome, sort_col, sort_dir);
  co_return outcome;
}

// Two flags, one per history table, decide both which tables are searched and which message
// explains an empty result. They start as true, so if the consumer check fails both tables are
// still tried.
boost::asio::awaitable<core::QuerySampleResult> get_query_sample(Driver driver, std::string digest) {
  // Only hexadecimal digits ever reach the quoted literal below.
  if (!is_valid_digest(digest)) co_return core::QuerySampleResult{std::nullopt, "Invalid digest format"};
  bool history_on = true;
  bool long_on = true;
  // A consumer check that cannot run leaves both lookups to be tried.
  if (auto consumers = co_await query_rows(driver, std::string(kConsumersSql))) {
    history_on = check_history_consumers(*consumers, "events_statements_history");
    long_on = check_history_consumers(*consumers, "events_statements_history_long");
  }
  // The long history spans all threads, while the other table keeps a few statements per thread,
  // so the long one is the better first try.
  if (long_on) {
    if (auto sql = co_await sample_from(driver, "events_statements_history_long", digest)) {
      co_return core::QuerySampleResult{std::move(sql), std::nullopt};
    }
  }
  // Reached when the long history is off or held no text for the digest.
  if (history_on) {
    if (auto sql = co_await sample_from(driver, "events_statements_history", digest)) {
      co_return core::QuerySampleResult{std::move(sql), std::nullopt};
    }
  }
  // From here on no sample was found. With the long history on, the statement counts as aged out,
  // whatever the other flag says; with only the per-thread table on, the second message applies;
  // with both off, the last one.
  if (long_on) {
    co_return core::QuerySampleResult{
        std::nullopt, "Query has aged out of the history ring buffer \u2014 no recent execution found."};
  }
  if (history_on) {
    co_return core::QuerySampleResult{
        std::nullopt,
        "events_statements_history_long is disabled on this instance (common on Aurora/RDS). Query may have aged "
        "out of the per-thread history buffer."};
  }
  co_return core::QuerySampleResult{
      std::nullopt,
      "Both events_statements_history and events_statements_history_long consumers are disabled on "
      "this instance."};
}

std::vector<core::ActiveProcess> parse_processes(const TextTable& table) {
  // Unlike the SQL Server map, this one names a column for whether a process may be killed, and
  // none for a wait type.
  static constexpr ProcessColumns kColumns{.pid = "ID",
                                           .user = "USER",
                                           .database = "DB",
                                           .host = "HOST",
                                           .command = "COMMAND",
                                           .state = "STATE",
                                           .seconds = "TIME",
                                           .sql = "INFO",
                                           .killable = "can_kill"};
  return perf::parse_processes(table, kColumns);
}

std::vector<core::LockInfo> parse_locks(const TextTable& table) {
  return map_rows(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    // Schema "shop" and name "orders" give "shop.orders". Without a name the object stays unset,
    // so a lone "shop." cannot appear.
    std::optional<std::string> object;
    if (auto name = non_empty_cell(c, row, "OBJECT_NAME")) {
      object = fmt::format("{}.{}", cell(c, row, "OBJECT_SCHEMA"), *name);
    }
    return core::LockInfo{cell(c, row, "THREAD_ID"), cell(c, row, "LOCK_TYPE"),   cell(c, row, "LOCK_MODE"),
                          std::move(object),         cell(c, row, "LOCK_STATUS"), std::nullopt};
  });
}

std::vector<core::ServerParam> parse_params(const TextTable& table) {
  return map_rows(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    std::string name = cell(c, row, "Variable_name");
    // Worked out before the name is moved into the record, and kept as a string of its own; in the
    // other order it would be sorting a moved-from name.
    std::string category(categorize_param(name));
    return core::ServerParam{std::move(name), cell(c, row, "Value"), std::nullopt, std::move(category)};
  });
}

std::vector<core::BlockingChain> parse_blocking(const TextTable& table) {
  return group_blocking(table, [](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    // Here the blocker's statement is selected as well, so the second value is filled when that
    // cell has text.
    return BlockedRow{cell(c, row, "blocking_pid"), non_empty_cell(c, row, "blocking_sql"), cell(c, row, "waiting_pid"),
                      non_empty_cell(c, row, "waiting_sql"), parse_count(cell(c, row, "wait_time"))};
  });
}

// The first matching group wins, so the order of the tests is part of the result:
// "thread_cache_size" lands in connections although it contains "cache",
// "innodb_lock_wait_timeout" does so although it contains "lock", and "innodb_log_buffer_size" is
// memory, not io.
std::string_view categorize_param(std::string_view name) {
  if (contains_any(name, {"connection"sv, "timeout"sv, "thread"sv})) return "connections";
  if (contains_any(name, {"buffer"sv, "cache"sv, "heap"sv, "tmp"sv, "sort"sv})) return "memory";
  if (contains(name, "lock")) return "locks";
  if (contains_any(name, {"io"sv, "log"sv})) return "io";
  return "general";
}

// Returns the first row with that exact name. An absent counter gives 0 and cannot be told from a
// counter that is 0.
std::int64_t status_value(const TextTable& table, std::string_view name) {
  for (const auto& row : table.rows) {
    if (cell(table.columns, row, "Variable_name") == name) return parse_count(cell(table.columns, row, "Value"));
  }
  return 0;
}

// 12 connected and 3 running give 9 idle; with only the 3 present the difference of -3 is raised
// to 0. The limit and the lock waiters are not set here but by get_snapshot.
core::ConnectionStats connection_stats(const TextTable& status) {
  core::ConnectionStats stats;
  stats.current_connections = status_value(status, "Threads_connected");
  stats.active_queries = status_value(status, "Threads_running");
  // The two figures are read apart; a lone "running" must not make idle negative.
  stats.idle_connections = std::max<std::int64_t>(0, stats.current_connections - stats.active_queries);
  return stats;
}

// Judges by the state text alone and counts a process once, however many words match: "Waiting for
// table metadata lock" adds 1. "Waiting" is enough even where no lock is named.
std::int64_t lock_waiters(const std::vector<core::ActiveProcess>& processes) {
  return std::count_if(processes.begin(), processes.end(), [](const core::ActiveProcess& p) {
    return contains_any(p.state, {"lock"sv, "Lock"sv, "Waiting"sv});
  });
}

// get_query_sample depends on this test to keep quotes out of its literal. The length is not
// checked: "a1F" passes, while "a1g" and an empty text do not.
bool is_valid_digest(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A millisecond has 1e9 picoseconds, so "2500000000" becomes 2.5.
double picoseconds_to_ms(std::string_view text) { return parse_float(text) / 1e9; }

// Names are compared whole, so asking for events_statements_history does not pick up the row of
// events_statements_history_long. The first match decides, and a consumer without a row counts as
// disabled.
bool check_history_consumers(const TextTable& table, std::string_view consumer) {
  for (const auto& row : table.rows) {
    if (cell(table.columns, row, "NAME") != consumer) continue;
    return equals_ignoring_ascii_case(cell(table.columns, row, "ENABLED"), "yes");
  }
  return false;
}

std::string top_queries_sql(std::optional<std::uint32_t> window, std::string_view sort_col, std::string_view sort_dir) {
  // The window is in hours and tests when a digest was last seen; its counters still include
  // earlier runs.
  const std::string filter =
      window ? fmt::format("AND LAST_SEEN >= DATE_SUB(NOW(), INTERVAL {} HOUR)", *window) : std::string();
  // LAST_SEEN is in the session's time zone and is shifted by the present offset to UTC: at UTC+2,
  // 14:30 becomes 12:30Z. The text filters drop rows without a digest text and the monitor's own
  // queries. The limit applies after the server's sort, so the later sort can only rearrange the
  // rows that came back, not bring in others.
  return fmt::format(
      "SELECT DIGEST, DIGEST_TEXT, COUNT_STAR, SUM_TIMER_WAIT, AVG_TIMER_WAIT, MAX_TIMER_WAIT, SUM_ROWS_EXAMINED, "
      "SUM_ROWS_SENT, SUM_NO_INDEX_USED, SUM_NO_GOOD_INDEX_USED, DATE_FORMAT(TIMESTAMPADD(SECOND, "
      "TIMESTAMPDIFF(SECOND, NOW(), UTC_TIMESTAMP()), LAST_SEEN), '%Y-%m-%dT%H:%i:%sZ') AS last_seen FROM "
      "performance_schema.events_statements_summary_by_digest WHERE DIGEST_TEXT IS NOT NULL AND DIGEST_TEXT NOT "
      "LIKE '%performance_schema%' {} ORDER BY {} {} LIMIT {}",
      filter, sort_column(kSortColumns, sort_col, "SUM_TIMER_WAIT"), sort_direction(sort_dir), kTopQueriesLimit);
}

// The digest summary's counters go on moving while the server sorts it (other
// sessions' statements end meanwhile), so its rows can come back slightly out
// of the order asked for: they are put in it again, by the same column.
void order_top_queries(std::vector<core::TopQuery>& queries, std::string_view sort_col, std::string_view sort_dir) {
  // The direction comes from the same function as in the statement, so both sorts agree on it.
  // Descending order swaps the operands instead of negating the test, which keeps equal rows from
  // comparing as less than each other; the stable sort then leaves them in the server's order.
  const bool ascending = sort_direction(sort_dir) == "ASC";
  const auto by = [&](auto member) {
    std::stable_sort(queries.begin(), queries.end(), [&](const core::TopQuery& a, const core::TopQuery& b) {
      return ascending ? a.*member < b.*member : b.*member < a.*member;
    });
  };
  if (sort_col == "call_count") return by(&core::TopQuery::call_count);
  if (sort_col == "avg_exec_ms") return by(&core::TopQuery::avg_exec_ms);
  if (sort_col == "max_exec_ms") return by(&core::TopQuery::max_exec_ms);
  if (sort_col == "rows_examined") return by(&core::TopQuery::rows_examined);
  if (sort_col == "rows_sent") return by(&core::TopQuery::rows_sent);
  if (sort_col == "no_index_used") return by(&core::TopQuery::no_index_used);
  by(&core::TopQuery::total_exec_ms);  // the statement's own fallback, SUM_TIMER_WAIT
}

std::vector<core::TopQuery> parse_top_queries(const TextTable& table) {
  // The timer columns arrive in picoseconds, hence the converter that the SQL Server map does
  // without. The lower-case last_seen is the alias of the computed UTC text, not the raw column.
  static constexpr TopQueryColumns kColumns{.digest = "DIGEST",
                                            .sql_text = "DIGEST_TEXT",
                                            .call_count = "COUNT_STAR",
                                            .total_ms = "SUM_TIMER_WAIT",
                                            .avg_ms = "AVG_TIMER_WAIT",
                                            .max_ms = "MAX_TIMER_WAIT",
                                            .rows_examined = "SUM_ROWS_EXAMINED",
                                            .rows_sent = "SUM_ROWS_SENT",
                                            .no_index_used = "SUM_NO_INDEX_USED",
                                            .no_good_index_used = "SUM_NO_GOOD_INDEX_USED",
                                            .last_seen = "last_seen",
                                            .time = picoseconds_to_ms};
  return map_top_queries(table, kColumns);
}

}  // namespace zevrindb::perf::mysql
