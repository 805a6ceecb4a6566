#include "statement.hpp"

#include <chrono>

#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/sql_lead.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/driver_mysql/sql_builder.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_mysql {

namespace {

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

// A write whose rows (RETURNING) stand one for each row it changed.
bool changes_rows(std::string_view sql) {
  const std::string keyword = core::leading_keyword(sql, core::kMysqlLexicalRules);
  return keyword == "INSERT" || keyword == "REPLACE" || keyword == "UPDATE" || keyword == "DELETE";
}

}  // namespace

bool RowsCollector::add(const RowView& row) {
  if (result_.rows.size() >= max_rows_) {
    result_.truncated = true;
    return false;
  }
  if (result_.rows.empty()) {
    result_.columns.reserve(row.columns.size());
    for (const auto& column : row.columns) {
      core::Column out;
      out.name = column.name;
      out.data_type = column.type_name;
      result_.columns.push_back(std::move(out));
    }
  }
  core::Row cells;
  cells.reserve(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) cells.push_back(mysql_value_to_cell(row, i));
  result_.rows.push_back(std::move(cells));
  if (!max_result_bytes_) return true;
  bytes_ += core::json_len::json_len(result_.rows.back());
  if (bytes_ <= *max_result_bytes_) return true;
  result_.truncated = true;
  return false;
}

core::QueryResult RowsCollector::finish(std::uint64_t elapsed) && {
  result_.total_rows = result_.rows.size();
  result_.execution_time_ms = elapsed;
  return std::move(result_);
}

StatementResult<core::ExecutionResult> try_execute_on_conn(MysqlConnection& conn, std::string_view sql,
                                                           std::uint32_t max_rows,
                                                           std::optional<std::uint64_t> max_result_bytes, CutRead cut) {
  const auto started = std::chrono::steady_clock::now();
  RowsCollector rows(max_rows, max_result_bytes);
  const bool may_abandon = cut == CutRead::MayAbandon && core::is_lone_read(sql, core::kMysqlLexicalRules);
  const RowHandler collect = [&rows, &conn, may_abandon](const RowView& row) {
    if (rows.add(row)) return true;
    if (may_abandon) conn.abandon();
    return false;
  };
  const std::vector<std::string_view> statements = core::statement_texts(sql, core::kMysqlLexicalRules);
  // Lone reads go prepared, everything else as text (several statements, a
  // CALL's several results); either way the server's answer says rows or a
  // count, and with several statements the last one's.
  auto outcome = is_query_statement(sql) && statements.size() <= 1
                     ? conn.run(sql, {}, collect)
                     : conn.run_text(sql, collect, [&rows, max_rows, max_result_bytes] {
                         rows = RowsCollector(max_rows, max_result_bytes);
                       });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!outcome->has_rows) {
    return core::ExecutionResult{
        core::StatementResult{outcome->affected_rows, elapsed_ms(started), core::ran_statements(outcome->statements)}};
  }
  core::QueryResult result = std::move(rows).finish(elapsed_ms(started));
  result.statement_count = core::ran_statements(outcome->statements);
  if (outcome->rows_came_first && changes_rows(statements.empty() ? sql : statements.back())) {
    // RETURNING: one row for each row changed.
    if (!outcome->stopped_early) result.affected_rows = result.rows.size();
  } else if (outcome->affected_rows > 0) {
    result.affected_rows = outcome->affected_rows;
  }
  return core::ExecutionResult{std::move(result)};
}

StatementResult<core::ExecutionResult> run_statement(MysqlConnection& conn, std::string_view sql,
                                                     std::uint32_t max_rows, bool read_only,
                                                     std::optional<std::uint64_t> max_result_bytes, CutRead cut) {
  // Giving the connection up would end a transaction the user opened.
  if (conn.in_transaction()) cut = CutRead::ReadRest;
  if (!read_only) return try_execute_on_conn(conn, sql, max_rows, max_result_bytes, cut);
  // Read-only connections sign in without multi-statement texts, which the
  // server would refuse as a bare syntax error.
  if (core::statement_texts(sql, core::kMysqlLexicalRules).size() > 1) {
    return std::unexpected(
        StatementFailure{SqlError::of_kind(error_sanitize::SqlErrorKind::InvalidArgument,
                                           core::one_statement_at_a_time("a read-only connection"), "mariadb"),
                         false});
  }
  // Nothing a read-only transaction runs can have been applied, so every
  // failure here is safe to run again.
  if (auto begun = conn.execute("START TRANSACTION READ ONLY"); !begun) {
    return std::unexpected(StatementFailure{std::move(begun.error().error), false});
  }
  auto result = try_execute_on_conn(conn, sql, max_rows, max_result_bytes, cut);
  if (!result) {
    (void)conn.execute("ROLLBACK");
    return std::unexpected(StatementFailure{std::move(result.error().error), false});
  }
  // Given up at the cap: the read-only transaction ended with the connection.
  if (conn.abandoned()) return result;
  if (auto committed = conn.execute("COMMIT"); !committed) {
    return std::unexpected(StatementFailure{std::move(committed.error().error), false});
  }
  return result;
}

core::ZevrinDbError statement_error(const StatementFailure& failure) {
  const std::string text = error_sanitize::sanitize_sql_error(failure.error, error_sanitize::SanitizeMode::from_env());
  if (failure.may_have_run && error_sanitize::is_dead_mysql_connection(failure.error)) {
    return core::ZevrinDbError::query(
        "The connection was lost while the statement ran; it may have been applied. Check before running it "
        "again. (" +
        text + ")");
  }
  return core::ZevrinDbError::query(text);
}

}  // namespace zevrindb::driver_mysql
