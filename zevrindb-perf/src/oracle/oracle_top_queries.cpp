/*
 * Builds one ranked query over V$SQLSTATS and maps its rows into the shared top-query records. The
 * caller's sort name is looked up in kSortColumns, so the table must name columns and expressions
 * that V$SQLSTATS itself can order by. The aliases in the statement and the names in
 * parse_top_queries have to change together.
 */
#include "oracle/oracle_top_queries.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace zevrindb::perf::oracle {

namespace {

// V$SQLSTATS keeps no longest execution: max sorts by the mean.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSortColumns = {{
    {"call_count", "EXECUTIONS"},
    {"avg_exec_ms", "ELAPSED_TIME / NULLIF(EXECUTIONS, 0)"},
    {"max_exec_ms", "ELAPSED_TIME / NULLIF(EXECUTIONS, 0)"},
    {"rows_examined", "DISK_READS"},
    {"rows_sent", "ROWS_PROCESSED"},
}};

}  // namespace

// Not a coroutine: the statement is built before this returns, so sort_col and sort_dir need to
// live only for the call.
boost::asio::awaitable<TopQueriesOutcome> get_top_queries(Driver driver, std::optional<std::uint32_t> window,
                                                          std::string_view sort_col, std::string_view sort_dir) {
  return run_top_queries(std::move(driver), top_queries_sql(window, sort_col, sort_dir), "SELECT on V$SQLSTATS",
                         "GRANT SELECT ON V_$SQLSTATS TO <user>;", parse_top_queries);
}

std::string top_queries_sql(std::optional<std::uint32_t> window, std::string_view sort_col, std::string_view sort_dir) {
  // The window is in hours, while Oracle date arithmetic counts days: 6 gives SYSDATE - 6/24, a
  // quarter of a day. Without a window the filter is empty.
  const std::string filter = window ? fmt::format("AND LAST_ACTIVE_TIME >= SYSDATE - {}/24", *window) : std::string();
  // ELAPSED_TIME is in microseconds: 2500000 over 10 executions gives 2500 ms in total and 250 ms
  // on average. The ordering sits in the inner query because Oracle assigns ROWNUM before it
  // sorts; a limit beside ORDER BY would cut arbitrary rows.
  return fmt::format(
      "SELECT * FROM (SELECT SQL_ID, SQL_TEXT, EXECUTIONS, ELAPSED_TIME / 1000.0 AS total_exec_ms, ELAPSED_TIME / "
      "1000.0 / NULLIF(EXECUTIONS, 0) AS avg_exec_ms, DISK_READS, ROWS_PROCESSED, TO_CHAR(LAST_ACTIVE_TIME, "
      "'YYYY-MM-DD\"T\"HH24:MI:SS') AS last_active_time FROM V$SQLSTATS WHERE EXECUTIONS > 0 AND SQL_TEXT NOT LIKE "
      "'%V$SQLSTATS%' AND SQL_TEXT NOT LIKE '%V$SESSION%' {} ORDER BY {} {} NULLS LAST) WHERE ROWNUM <= {}",
      filter, sort_column(kSortColumns, sort_col, "ELAPSED_TIME"), sort_direction(sort_dir), kTopQueriesLimit);
}

std::vector<core::TopQuery> parse_top_queries(const TextTable& table) {
  // V$SQLSTATS keeps no longest execution: max stays 0.
  static constexpr TopQueryColumns kColumns{.digest = "SQL_ID",
                                            .sql_text = "SQL_TEXT",
                                            .call_count = "EXECUTIONS",
                                            .total_ms = "TOTAL_EXEC_MS",
                                            .avg_ms = "AVG_EXEC_MS",
                                            .rows_examined = "DISK_READS",
                                            .rows_sent = "ROWS_PROCESSED",
                                            .last_seen = "LAST_ACTIVE_TIME"};
  return map_top_queries(table, kColumns);
}

}  // namespace zevrindb::perf::oracle
