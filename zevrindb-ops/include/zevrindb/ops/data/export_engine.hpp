#pragma once

// One table of a session as a downloadable CSV, JSON or SQL file. The rows are
// read a page at a time (a driver's cursor where it has one, else numbered
// pages of the data browser's stable order; the export's own limit applies,
// no page cap of the browser) and the file goes out in pieces as it is
// rendered, so a large table is never held whole. SQL literals follow the
// connection's dialect, so that a replayed file recreates every value and no
// cell can end its literal early.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::ops::data {

enum class ExportFormat : std::uint8_t { Csv = 0, Json = 1, Sql = 2 };

std::string_view extension(ExportFormat format) noexcept;
std::string_view content_type(ExportFormat format) noexcept;

struct ExportOutput {
  std::string content;
  std::string file_name;  // "<table>_%Y-%m-%d-%H-%M-%S.<extension>", UTC
  std::string content_type;
  std::uint64_t exported_rows = 0;
  // The table's row count when the driver counted it: more than
  // `exported_rows` when the export stopped at its limit.
  std::optional<std::uint64_t> total_rows;
};

// What an export wrote, beside its text.
struct ExportSummary {
  std::string file_name;  // as ExportOutput's
  std::string content_type;
  std::uint64_t exported_rows = 0;
  std::optional<std::uint64_t> total_rows;
};

// Takes the file's text piece by piece, in order; an error stops the export
// and comes back from it.
using ExportSink = std::function<core::DbResult<void>(std::string_view piece)>;

class ExportEngine {
 public:
  static constexpr std::uint32_t kMaxRows = 1'000'000;

  explicit ExportEngine(std::shared_ptr<const core::DatabaseDriver> driver);

  // At most `max_rows` rows (held at kMaxRows, with a warning); a driver
  // error comes back unchanged and nothing is rendered.
  boost::asio::awaitable<core::DbResult<ExportOutput>> export_table(std::string schema, std::string table,
                                                                    ExportFormat format, std::uint32_t max_rows) const;

  // The same file handed to `sink` in pieces of about a mebibyte as the rows
  // arrive; `sink` is called on the blocking pool, or on a rendering thread
  // of the export's own for a driver with a cursor.
  boost::asio::awaitable<core::DbResult<ExportSummary>> export_table_to(std::string schema, std::string table,
                                                                        ExportFormat format, std::uint32_t max_rows,
                                                                        ExportSink sink) const;

  static std::string to_csv(const core::QueryResult& result);
  static std::string to_json(const core::QueryResult& result);
  static std::string to_sql(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                            const core::QueryResult& result);

  // `column_type`: the column's type as the driver names it; the formula
  // guard (a leading "'") applies to text only, never to numbers, dates or
  // booleans the driver hands over as text. Unknown types count as text.
  static std::string csv_escape(const core::CellValue& cell, std::string_view column_type = {});
  // `column_type`: the column's declared type; a binary column's hex text
  // ("\x..", "X'..'", "0x..") is written as the dialect's binary literal.
  static std::string sql_escape(const core::CellValue& cell, core::DatabaseType dialect,
                                std::string_view column_type = {});
  static core::json::JsonValue cell_to_json(const core::CellValue& cell);

 private:
  std::shared_ptr<const core::DatabaseDriver> driver_;
};

}  // namespace zevrindb::ops::data
