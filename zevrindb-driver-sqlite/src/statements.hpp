#pragma once

// Running one SQL text for the query engine and turning SQLite's values into
// result cells.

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

}  // namespace zevrindb::driver_sqlite
