// Thick data browsing and row editing.

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/driver.hpp"
#include "zevrindb/driver_oracle/schema.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle::schema {

namespace {

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

}  // namespace

core::DbResult<core::QueryResult> get_rows(oci::Connection& conn, std::string_view schema, std::string_view table,
                                           const core::RowQueryOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  auto columns = get_columns(conn, schema, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto indexes = get_indexes(conn, schema, table);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  const OrderedPage ordered = ordered_page(options, *columns, *indexes);
  auto sql = page_statement(quote_oracle_qualified(schema, table), ordered.options, ordered.classes);
  if (!sql) return std::unexpected(std::move(sql.error()));
  auto rows = conn.query(*sql);
  if (!rows) return std::unexpected(driver_oracle::query_err(rows.error()));
  // The statement's FETCH NEXT bounds the page.
  auto read = read_result(**rows, std::numeric_limits<std::uint32_t>::max());
  if (!read) return std::unexpected(std::move(read.error()));
  core::QueryResult page = std::move(*read);
  if (page.columns.empty()) page.columns = std::move(*columns);
  page.execution_time_ms = elapsed_ms_since(start);
  return page;
}

core::DbResult<std::uint64_t> count_rows(oci::Connection& conn, std::string_view schema, std::string_view table,
                                         std::span<const core::Filter> filters) {
  const ClassMap classes = column_class_map_sync(conn, schema, table, filters);
  auto sql = count_statement(quote_oracle_qualified(schema, table), filters, classes);
  if (!sql) return std::unexpected(std::move(sql.error()));
  auto rows = conn.query(*sql);
  if (!rows) return std::unexpected(driver_oracle::query_err(rows.error()));
  auto fetched = (*rows)->fetch();
  if (!fetched) return std::unexpected(driver_oracle::query_err(fetched.error()));
  oci::OracleError unreadable;
  unreadable.text = "the row count could not be read";
  if (!*fetched) return std::unexpected(driver_oracle::query_err(unreadable));
  auto count = (*rows)->column_int64(0);
  if (!count) return std::unexpected(driver_oracle::query_err(count.error()));
  if (!*count || **count < 0) return std::unexpected(driver_oracle::query_err(unreadable));
  return static_cast<std::uint64_t>(**count);
}

core::DbResult<void> run_edit(oci::Connection& conn, std::string_view sql, bool must_match) {
  auto affected = conn.execute(sql, must_match);
  if (!affected) return std::unexpected(driver_oracle::query_err(affected.error()));
  if (auto committed = conn.commit(); !committed) return std::unexpected(driver_oracle::query_err(committed.error()));
  if (must_match && *affected == 0) return std::unexpected(core::ZevrinDbError::query(std::string(kNoRowMatched)));
  return {};
}

core::DbResult<void> run_plain(oci::Connection& conn, std::string_view sql) {
  auto done = conn.execute(sql, false);
  if (!done) return std::unexpected(driver_oracle::query_err(done.error()));
  return {};
}

}  // namespace zevrindb::driver_oracle::schema
