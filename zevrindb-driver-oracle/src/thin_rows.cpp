// Thin data browsing and row editing. Names keep their case (create_table
// upper-cases the table); edits are committed with their statement, so a
// reported change survives a dropped session.

#include <chrono>

#include <fmt/format.h>

#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/thin.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle {

namespace {

using core::DbResult;

// The check keeps a negative count from wrapping in the unsigned cast, where -1 would become
// 18446744073709551615.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

}  // namespace

// Column classes matter only to the filters of a count, so without filters the dictionary is not
// queried at all. A failed column lookup also gives an empty map: count_rows then builds its
// statement without classes instead of reporting that error.
ClassMap OracleThinDriver::class_map(std::string_view schema, std::string_view table,
                                     std::span<const core::Filter> filters) const {
  if (filters.empty()) return {};
  auto columns = get_columns(schema, table);
  if (!columns) return {};
  return column_classes(*columns);
}

// Lets the session's own schema through without a query, which also means a missing table there is
// found only when the real statement runs. For another owner the table must appear in list_tables.
// Owner and table are compared upper-cased on both sides, so emp matches EMP, and the error names
// both in upper case.
DbResult<void> OracleThinDriver::assert_table_accessible(std::string_view schema, std::string_view table) const {
  const std::string owner = core::unicode_upper(schema);
  if (owner == core::unicode_upper(current_schema_)) return {};
  auto tables = list_tables(owner);
  if (!tables) return std::unexpected(std::move(tables.error()));
  const std::string name = core::unicode_upper(table);
  for (const core::Table& listed : *tables) {
    if (core::unicode_upper(listed.name) == name) return {};
  }
  return std::unexpected(core::ZevrinDbError::query(fmt::format("No SELECT privilege on \"{}\".\"{}\"", owner, name)));
}

// Reads columns and indexes before the page itself, because ordered_page needs both to settle the
// ordering. A failure in either lookup ends the call before any row is fetched.
DbResult<core::QueryResult> OracleThinDriver::get_rows(std::string_view schema, std::string_view table,
                                                       const core::RowQueryOptions& options) const {
  const auto started = std::chrono::steady_clock::now();
  auto columns = get_columns(schema, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto indexes = get_indexes(schema, table);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  const OrderedPage ordered = ordered_page(options, *columns, *indexes);
  // The statement must be built from ordered.options and not from the caller's options, or the
  // ordering worked out just above would be lost.
  auto sql = page_statement(quote_oracle_qualified(schema, table), ordered.options, ordered.classes);
  if (!sql) return std::unexpected(std::move(sql.error()));
  // The page size is the row cap, so a page comes whole however large.
  auto result = run_query(*sql, {}, options.page_size);
  if (!result) return std::unexpected(std::move(result.error()));
  core::QueryResult page;
  page.columns = columns_from(result->columns);
  page.rows = rows_from(result->rows, result->columns);
  page.truncated = result->has_more_rows;
  // The clock started before the dictionary lookups, so the time reported covers them and the row
  // conversion as well as the query.
  page.execution_time_ms = elapsed_ms(started);
  return page;
}

// Checks access first, so a table of another owner that is not listed gives the privilege message
// rather than the server's own error.
DbResult<std::uint64_t> OracleThinDriver::count_rows(std::string_view schema, std::string_view table,
                                                     std::span<const core::Filter> filters) const {
  if (auto allowed = assert_table_accessible(schema, table); !allowed)
    return std::unexpected(std::move(allowed.error()));
  auto sql = count_statement(quote_oracle_qualified(schema, table), filters, class_map(schema, table, filters));
  if (!sql) return std::unexpected(std::move(sql.error()));
  auto result = run_query(*sql);
  if (!result) return std::unexpected(std::move(result.error()));
  // A reply without a row or without a value counts as 0, and this test has to come before the two
  // front() calls, which need something to return.
  if (result->rows.empty() || result->rows.front().values.empty()) return 0;
  // The count can arrive as decimal text, so it goes through num_at_cell: "42" gives 42. An
  // unreadable or negative value becomes 0, which keeps the unsigned cast in range.
  const auto count = num_at_cell(result->rows.front().values.front());
  return count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
}

// Common end of the three row edits. It takes the builder's result unopened, so a statement that
// could not be built is returned as an error here and nothing is sent.
DbResult<void> OracleThinDriver::run_edit(const SqlResult<std::string>& sql, bool must_match) const {
  if (!sql) return std::unexpected(sql.error());
  auto affected = run_dml(*sql, {}, true);
  if (!affected) return std::unexpected(std::move(affected.error()));
  // An update or delete that touches no row is an error, since its key no longer matches anything
  // and success would hide that. Inserts pass false because they have no key to miss.
  if (must_match && *affected == 0) return std::unexpected(core::ZevrinDbError::query(std::string(kNoRowMatched)));
  return {};
}

DbResult<void> OracleThinDriver::insert_row(std::string_view schema, std::string_view table,
                                            const core::json::JsonObject& values) const {
  return run_edit(insert_statement(quote_oracle_qualified(schema, table), values), false);
}

DbResult<void> OracleThinDriver::update_row(std::string_view schema, std::string_view table,
                                            const core::PrimaryKey& key, const core::json::JsonObject& values) const {
  return run_edit(update_statement(quote_oracle_qualified(schema, table), key, values), true);
}

DbResult<void> OracleThinDriver::delete_row(std::string_view schema, std::string_view table,
                                            const core::PrimaryKey& key) const {
  return run_edit(delete_statement(quote_oracle_qualified(schema, table), key), true);
}

DbResult<void> OracleThinDriver::create_table(std::string_view schema, std::string_view table,
                                              std::span<const core::ColumnDefinition> columns) const {
  // Both names are folded before quoting: Oracle folds unquoted names to upper case, so a table
  // created as "emp" in quotes could later be reached only in quotes. Column definitions are
  // handed on as they came.
  auto sql =
      create_table_statement(quote_oracle_qualified(core::unicode_upper(schema), core::unicode_upper(table)), columns);
  if (!sql) return std::unexpected(std::move(sql.error()));
  // CREATE TABLE is DDL, which Oracle commits by itself and which has no row count to check, so it
  // does not go through run_edit.
  auto done = run_dml(*sql);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

DbResult<void> OracleThinDriver::set_schema(std::string_view schema) const {
  auto done = run_dml(set_schema_statement(schema));
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

}  // namespace zevrindb::driver_oracle
