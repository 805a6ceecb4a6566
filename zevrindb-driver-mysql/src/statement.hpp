#pragma once

// Running one user statement on a connection, for the driver and its sessions.

#include <cstdint>
#include <optional>
#include <string_view>

#include "connection.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_mysql {

// What may end a read cut at its cap. A pinned session keeps its connection
// and reads the rest; a pooled connection may be given up instead
// (MysqlConnection::abandon) when the text is a lone read, so the server
// stops producing rows nobody sees.
enum class CutRead : bool { ReadRest, MayAbandon };

// Rows for a text that reads rows (at most `max_rows`; one more sets
// `truncated` and the rest is dropped), the affected-row count otherwise.
// Rows also stop once their compact JSON passes `max_result_bytes`.
StatementResult<core::ExecutionResult> try_execute_on_conn(MysqlConnection& conn, std::string_view sql,
                                                           std::uint32_t max_rows,
                                                           std::optional<std::uint64_t> max_result_bytes = std::nullopt,
                                                           CutRead cut = CutRead::ReadRest);

// The same, inside "START TRANSACTION READ ONLY" when `read_only`: committed
// after success, rolled back after a failure; a connection given up at the
// cap ends that transaction with it. Never given up inside a transaction the
// connection was in before.
StatementResult<core::ExecutionResult> run_statement(MysqlConnection& conn, std::string_view sql,
                                                     std::uint32_t max_rows, bool read_only,
                                                     std::optional<std::uint64_t> max_result_bytes = std::nullopt,
                                                     CutRead cut = CutRead::ReadRest);

// A failed statement as the user reads it: the sanitised client text, or,
// when the link died after the statement may have reached the server, that
// it may have been applied.
core::ZevrinDbError statement_error(const StatementFailure& failure);

// Builds a rows result as rows arrive: the columns of the first row, every
// row's cells.
class RowsCollector {
 public:
  explicit RowsCollector(std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes = std::nullopt)
      : max_rows_(max_rows), max_result_bytes_(max_result_bytes) {}

  // False once a row beyond the cap arrived (it is dropped), or once the
  // rows kept pass the byte budget (the last one is kept).
  bool add(const RowView& row);
  core::QueryResult finish(std::uint64_t elapsed_ms) &&;

 private:
  std::uint32_t max_rows_;
  std::optional<std::uint64_t> max_result_bytes_;
  std::uint64_t bytes_ = 0;
  core::QueryResult result_;
};

}  // namespace zevrindb::driver_mysql
