/*
 * Implements the driver interface over a private in-memory SQLite database, so that inherited
 * defaults can be tested against a real engine. Public calls such as get_columns first log
 * themselves with record, then run SQL through query, which returns plain cells that they turn
 * into the result types. The database handle and the log are guarded by one mutex, because the
 * methods are const yet change both. Operations the tests do not need answer with a not-supported
 * error.
 */
#include "sqlite_test_driver.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace zevrindb::core::testing {

namespace {

ZevrinDbError refused(std::string_view operation) {
  return ZevrinDbError::not_supported(fmt::format("{} on the SQLite test driver", operation));
}

// Picks the cell kind from the type of the stored value, not the declared column type, since
// SQLite lets the two differ. Only valid while the statement stands on a row.
CellValue cell_at(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return CellValue::integer(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return CellValue::floating(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
      // The length comes from SQLite, so text with embedded zero bytes is kept whole.
      return CellValue::text(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      // An empty blob has a null pointer and length 0, which makes an empty range.
      return CellValue::bytes(CellValue::Bytes(data, data + sqlite3_column_bytes(stmt, column)));
    }
    default:
      return CellValue::null();
  }
}

std::string literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

// Lets the catalogue code compare flags as text, for example "0" or "1". Null, floating and blob
// cells all become an empty string, so a caller that must tell null apart has to check the kind
// first.
std::string text_of(const CellValue& cell) {
  if (const auto text = cell.if_text()) return std::string(*text);
  if (cell.kind() == CellValue::Kind::Int) return std::to_string(cell.as_int());
  return {};
}

}  // namespace

SqliteTestDriver::SqliteTestDriver(DatabaseType kind) : kind_(kind) {
  if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("cannot open SQLite in memory");
}

SqliteTestDriver::~SqliteTestDriver() { sqlite3_close(db_); }

// Runs a whole setup script of several statements. It throws instead of returning an error, so a
// broken fixture ends the test at once, and it is not logged.
void SqliteTestDriver::prepare(const std::string& script) const {
  std::lock_guard lock(mutex_);
  char* error = nullptr;
  if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is copied before SQLite's buffer is freed.
    const std::string message = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

std::vector<std::string> SqliteTestDriver::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Takes the lock and gives it up before returning; the callers then enter query, which locks
// again.
void SqliteTestDriver::record(std::string call) const {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

DbResult<SqliteTestDriver::Rows> SqliteTestDriver::query(std::string_view sql, std::uint32_t max_rows) const {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a zero byte. Only the first
  // statement in the text is compiled, as the tail is ignored.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(ZevrinDbError::query(sqlite3_errmsg(db_)));
  }
  // Finalizes on each way out below. It is declared after the lock, so it is destroyed first,
  // while the mutex is still held.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, &sqlite3_finalize);
  Rows out;
  // Names are read before stepping, so a query with no rows still reports its columns.
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) out.columns.emplace_back(sqlite3_column_name(stmt, i));
  for (;;) {
    const int step = sqlite3_step(stmt);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return std::unexpected(ZevrinDbError::query(sqlite3_errmsg(db_)));
    // Truncation is found by stepping once past the cap. With a cap of 5, a sixth row sets the
    // flag and is not stored, while a result of exactly 5 rows reaches SQLITE_DONE first and stays
    // untruncated.
    if (out.rows.size() == max_rows) {
      out.truncated = true;
      break;
    }
    auto& row = out.rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) row.push_back(cell_at(stmt, i));
  }
  return out;
}

DbResult<ExecutionResult> SqliteTestDriver::execute_with_max_rows(std::string_view sql, std::uint32_t max_rows) const {
  // Logged before the query runs, so failed calls appear in the log too.
  record(fmt::format("execute_with_max_rows:{}", max_rows));
  auto rows = query(sql, max_rows);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Having no result columns marks a statement such as INSERT, which answers with a change count.
  // A SELECT without rows still has columns and gives an empty QueryResult.
  if (rows->columns.empty())
    return ExecutionResult{StatementResult{static_cast<std::uint64_t>(sqlite3_changes(db_)), 0}};
  QueryResult result;
  // Only the name comes from the result; the type is left empty and the other fields are fixed
  // values.
  for (const auto& name : rows->columns) result.columns.push_back(Column{name, "", true, std::nullopt, false});
  result.rows = std::move(rows->rows);
  result.truncated = rows->truncated;
  return ExecutionResult{std::move(result)};
}

DbResult<std::vector<std::string>> SqliteTestDriver::list_schemas() const {
  record("list_schemas");
  auto rows = query(schema_query_, UINT32_MAX);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> names;
  // Only the first column is used, so a replacement schema query must put the name there.
  for (const auto& row : rows->rows) names.push_back(text_of(row[0]));
  return names;
}

DbResult<std::vector<Column>> SqliteTestDriver::get_columns(std::string_view schema, std::string_view table) const {
  record(fmt::format("get_columns:{}", table));
  // notnull is quoted because it is an SQLite keyword.
  auto rows = query(fmt::format("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info({}, {})",
                                literal(table), literal(schema)),
                    UINT32_MAX);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->rows.empty()) return std::unexpected(ZevrinDbError::not_found(fmt::format("table {}", table)));
  std::vector<Column> columns;
  for (const auto& row : rows->rows) {
    std::optional<std::string> default_value;
    if (row[3].kind() != CellValue::Kind::Null) default_value = text_of(row[3]);
    columns.push_back(
        Column{text_of(row[0]), text_of(row[1]), text_of(row[2]) == "0", default_value, text_of(row[4]) != "0"});
  }
  return columns;
}

DbResult<std::vector<ForeignKey>> SqliteTestDriver::get_foreign_keys(std::string_view, std::string_view table) const {
  record(fmt::format("get_foreign_keys:{}", table));
  auto rows = query(fmt::format("SELECT id, \"from\", \"table\", \"to\", on_delete, on_update "
                                "FROM pragma_foreign_key_list({})",
                                literal(table)),
                    UINT32_MAX);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ForeignKey> keys;
  for (const auto& row : rows->rows) {
    // SQLite gives one row per column, with the same id for the columns of one key. A two-column
    // key therefore yields two entries with the same name, such as fk_c_0.
    keys.push_back(ForeignKey{fmt::format("fk_{}_{}", table, text_of(row[0])), text_of(row[1]), text_of(row[2]),
                              text_of(row[3]), std::nullopt, parse_referential_action(text_of(row[4])),
                              parse_referential_action(text_of(row[5]))});
  }
  return keys;
}

DbResult<std::vector<Index>> SqliteTestDriver::get_indexes(std::string_view, std::string_view table) const {
  record(fmt::format("get_indexes:{}", table));
  auto rows = query(fmt::format("SELECT il.name, il.\"unique\", ii.name FROM pragma_index_list({}) il "
                                "JOIN pragma_index_info(il.name) ii ORDER BY il.name, ii.seqno",
                                literal(table)),
                    UINT32_MAX);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Index> indexes;
  for (const auto& row : rows->rows) {
    // A new name starts a new index, and later rows with that name only add columns. For c_note
    // the rows for note and a_id become one entry with two columns.
    if (indexes.empty() || indexes.back().name != text_of(row[0])) {
      indexes.push_back(Index{text_of(row[0]), {}, text_of(row[1]) == "1"});
    }
    indexes.back().columns.push_back(text_of(row[2]));
  }
  return indexes;
}

// This and the refusals below return before touching the database or the log.
DbResult<void> SqliteTestDriver::test_connection() const { return std::unexpected(refused("test_connection")); }
DbResult<void> SqliteTestDriver::disconnect() const { return std::unexpected(refused("disconnect")); }
DbResult<std::vector<Table>> SqliteTestDriver::list_tables(std::string_view) const {
  return std::unexpected(refused("list_tables"));
}
DbResult<std::vector<Constraint>> SqliteTestDriver::get_constraints(std::string_view, std::string_view) const {
  return std::unexpected(refused("get_constraints"));
}
DbResult<QueryResult> SqliteTestDriver::get_rows(std::string_view, std::string_view, const RowQueryOptions&) const {
  return std::unexpected(refused("get_rows"));
}
DbResult<std::uint64_t> SqliteTestDriver::count_rows(std::string_view, std::string_view,
                                                     std::span<const Filter>) const {
  return std::unexpected(refused("count_rows"));
}
DbResult<void> SqliteTestDriver::insert_row(std::string_view, std::string_view, const json::JsonObject&) const {
  return std::unexpected(refused("insert_row"));
}
DbResult<void> SqliteTestDriver::update_row(std::string_view, std::string_view, const PrimaryKey&,
                                            const json::JsonObject&) const {
  return std::unexpected(refused("update_row"));
}
DbResult<void> SqliteTestDriver::delete_row(std::string_view, std::string_view, const PrimaryKey&) const {
  return std::unexpected(refused("delete_row"));
}
DbResult<void> SqliteTestDriver::create_table(std::string_view, std::string_view,
                                              std::span<const ColumnDefinition>) const {
  return std::unexpected(refused("create_table"));
}
DatabaseMetadata SqliteTestDriver::database_metadata() const { return DatabaseMetadata{}; }

// Doubles embedded double quotes and wraps the name, so a"b becomes "a""b".
std::string SqliteTestDriver::quote_identifier(std::string_view identifier) const {
  std::string out = "\"";
  for (const char c : identifier) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

}  // namespace zevrindb::core::testing
