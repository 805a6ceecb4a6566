/*
 * Builds one statement over SQL Server's cached query statistics and maps its rows to top-query
 * records. The window and the sort choice shape only the statement text; a shared runner then
 * sends it and gets the parser as a callback. The aliases in the statement and the names in the
 * parser must stay equal.
 */
#include "mssql/mssql_top_queries.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace zevrindb::perf::mssql {

namespace {

// Sort names mapped to raw expressions, with total elapsed time as the fallback passed below. The
// average is an integer division in microseconds, so 10 over 4 runs sorts as 2 although the
// selected column shows 0.0025 ms.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSortColumns = {{
    {"call_count", "qs.execution_count"},
    {"avg_exec_ms", "qs.total_elapsed_time / qs.execution_count"},
    {"max_exec_ms", "qs.max_elapsed_time"},
    {"rows_examined", "qs.total_logical_reads"},
    {"rows_sent", "qs.total_rows"},
}};

}  // namespace

boost::asio::awaitable<TopQueriesOutcome> get_top_queries(Driver driver, std::optional<std::uint32_t> window,
                                                          std::string_view sort_col, std::string_view sort_dir) {
  // The statement text is built during this call, before the awaitable is returned, so the two
  // sort views need not outlive it.
  return run_top_queries(std::move(driver), top_queries_sql(window, sort_col, sort_dir), "VIEW SERVER STATE",
                         "GRANT VIEW SERVER STATE TO [<user>];", parse_top_queries);
}

std::string top_queries_sql(std::optional<std::uint32_t> window, std::string_view sort_col, std::string_view sort_dir) {
  // The window is in hours: 24 keeps entries last run within a day. It tests the last run only, so
  // the totals still include older runs of the same entry.
  const std::string filter =
      window ? fmt::format("AND qs.last_execution_time >= DATEADD(HOUR, -{}, GETDATE())", *window) : std::string();
  // Elapsed times come in microseconds and are divided to milliseconds, 2500 giving 2.5. The last
  // run is local server time, shifted by the current offset before the Z is added: at UTC+2, 14:30
  // becomes 12:30Z. [_] matches a literal underscore, and the text filters keep the monitor's own
  // statements out. Rows are not grouped, so a digest can occur more than once.
  return fmt::format(
      "SELECT TOP {} CONVERT(VARCHAR(64), qs.query_hash, 2) AS digest, SUBSTRING(st.text, "
      "(qs.statement_start_offset/2)+1, CASE WHEN qs.statement_end_offset = -1 THEN LEN(st.text) ELSE "
      "(qs.statement_end_offset - qs.statement_start_offset)/2 + 1 END) AS sql_text, qs.execution_count AS "
      "call_count, qs.total_elapsed_time / 1000.0 AS total_exec_ms, qs.total_elapsed_time / 1000.0 / "
      "qs.execution_count AS avg_exec_ms, qs.max_elapsed_time / 1000.0 AS max_exec_ms, qs.total_logical_reads AS "
      "rows_examined, qs.total_rows AS rows_sent, CONVERT(VARCHAR(19), DATEADD(minute, DATEDIFF(minute, GETDATE(), "
      "GETUTCDATE()), qs.last_execution_time), 126) + 'Z' AS last_execution_time FROM sys.dm_exec_query_stats qs "
      "CROSS APPLY sys.dm_exec_sql_text(qs.sql_handle) st WHERE st.text NOT LIKE '%sys.dm[_]%' AND st.text NOT LIKE "
      "'%sys.configurations%' AND st.text NOT LIKE '%INFORMATION[_]SCHEMA%' {} ORDER BY {} {}",
      kTopQueriesLimit, filter, sort_column(kSortColumns, sort_col, "qs.total_elapsed_time"), sort_direction(sort_dir));
}

std::vector<core::TopQuery> parse_top_queries(const TextTable& table) {
  // No time converter is named, because the statement already delivers milliseconds.
  static constexpr TopQueryColumns kColumns{.digest = "digest",
                                            .sql_text = "sql_text",
                                            .call_count = "call_count",
                                            .total_ms = "total_exec_ms",
                                            .avg_ms = "avg_exec_ms",
                                            .max_ms = "max_exec_ms",
                                            .rows_examined = "rows_examined",
                                            .rows_sent = "rows_sent",
                                            .last_seen = "last_execution_time"};
  return map_top_queries(table, kColumns);
}

}  // namespace zevrindb::perf::mssql
