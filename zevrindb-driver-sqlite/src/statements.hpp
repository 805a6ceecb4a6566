#pragma once

// Running one SQL text for the query engine and turning SQLite's values into
// result cells.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "connection.hpp"
#include "zevrindb/core/entities/query.hpp"

namespace zevrindb::driver_sqlite {

// Reads the rows of one prepared statement as cells, by the type names its
// columns got from their declared types.
class RowReader {
 public:
  explicit RowReader(const Statement& stmt);

  // The current row, one cell per column.
  core::Row read(const Statement& stmt) const;
  // The statement's columns with their type names.
  std::vector<core::Column> columns(const Statement& stmt) const;

 private:
  enum class Conversion : std::uint8_t { Real, Integer, Boolean, Blob, ByStorage };
  struct ColumnShape {
    std::string_view type_name;
    Conversion conversion;
  };
  std::vector<ColumnShape> shapes_;
};

// When the first statement of the text has result columns: its rows, at most
// `max_rows` of them (one more read sets `truncated`), with the rows it
// changed when it writes (RETURNING); statements after it in the text still
// run, their rows discarded. Otherwise every statement runs and the result
// counts the rows they changed. Rows also stop once their compact JSON passes
// `max_result_bytes`.
std::expected<core::ExecutionResult, SqlError> run_sql(SqliteConnection& conn, std::string_view sql,
                                                       std::uint32_t max_rows,
                                                       std::optional<std::uint64_t> max_result_bytes = std::nullopt);

// run_sql for a text of one statement that reads and gives rows, stopped at
// `deadline` and never waiting for a lock. None for any other text, or when
// the deadline or a lock stopped it: nothing was changed then.
std::optional<std::expected<core::ExecutionResult, SqlError>> run_read_within(
    SqliteConnection& conn, std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes,
    std::chrono::steady_clock::time_point deadline);

}  // namespace zevrindb::driver_sqlite
