#include <algorithm>

#include <fmt/format.h>

#include "call_options.hpp"
#include "first_result_set.hpp"
#include "statement_errors.hpp"
#include "zevrindb/driver_mssql/driver.hpp"
#include "zevrindb/driver_mssql/literals.hpp"
#include "zevrindb/driver_mssql/schema.hpp"
#include "zevrindb/core/entities/page_order.hpp"
#include "zevrindb/driver_mssql/statement.hpp"

namespace zevrindb::driver_mssql {

using core::DbResult;
using core::ZevrinDbError;

namespace {

std::string qualified(std::string_view schema, std::string_view table) {
  return fmt::format("{}.{}", bracket_quote(schema), bracket_quote(table));
}

ColumnClassMap column_classes(std::span<const core::Column> columns) {
  ColumnClassMap classes;
  for (const core::Column& column : columns) classes[column.name] = classify_mssql_type(column.data_type);
  return classes;
}

// Without filters nothing needs the catalogue; a failing catalogue read
// leaves every text value quoted.
ColumnClassMap column_class_map(const MssqlPool& pool, std::string_view schema, std::string_view table,
                                std::span<const core::Filter> filters) {
  if (filters.empty()) return {};
  auto columns = schema::get_columns(pool, schema, table);
  if (!columns) return {};
  return column_classes(*columns);
}

// Whatever cannot be written fails whatever the column classes, so a dry run
// first keeps a bad filter from sending even the catalogue read.
DbResult<void> check_filters(std::span<const core::Filter> filters) {
  if (filters.empty()) return {};
  if (auto dry = build_where_clause(filters, {}); !dry) return std::unexpected(std::move(dry.error()));
  return {};
}

DbResult<std::string> where_of(std::span<const core::Filter> filters, const ColumnClassMap& classes) {
  if (filters.empty()) return std::string();
  auto conditions = build_where_clause(filters, classes);
  if (!conditions) return std::unexpected(std::move(conditions.error()));
  return fmt::format("WHERE {}", fmt::join(*conditions, " AND "));
}

DbResult<std::string> where_part(const MssqlPool& pool, std::string_view schema, std::string_view table,
                                 std::span<const core::Filter> filters) {
  if (auto checked = check_filters(filters); !checked) return std::unexpected(std::move(checked.error()));
  return where_of(filters, column_class_map(pool, schema, table, filters));
}

// ORDER BY cannot take these types.
bool mssql_orderable(std::string_view type) {
  static constexpr std::string_view kUnordered[] = {"text", "ntext", "image", "xml", "geography", "geometry"};
  return std::ranges::find(kUnordered, type) == std::end(kUnordered);
}

DbResult<core::QueryResult> run_page(const MssqlDriver& driver, const std::string& statement) {
  auto lease = driver.get_conn();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto stream = (**lease).query(statement, {}, call_options());
  if (!stream) return std::unexpected(statement_error(stream.error()));
  auto page = read_first_set(*stream, std::numeric_limits<std::uint32_t>::max());
  if (!page) return std::unexpected(statement_error(page.error()));
  return std::move(*page);
}

}  // namespace

std::string rows_statement(std::string_view schema, std::string_view table, std::string_view where,
                           const core::RowQueryOptions& options) {
  std::string order = "ORDER BY (SELECT NULL)";
  if (!options.sort.empty()) {
    std::vector<std::string> terms;
    for (const core::SortColumn& sort : options.sort) {
      terms.push_back(fmt::format("{} {}", bracket_quote(sort.column), core::sql_keyword(sort.direction)));
    }
    order = fmt::format("ORDER BY {}", fmt::join(terms, ", "));
  }
  const std::uint64_t page = std::max<std::uint32_t>(options.page, 1);
  const std::uint64_t offset = (page - 1) * static_cast<std::uint64_t>(options.page_size);
  return fmt::format("SELECT * FROM {} {} {} OFFSET {} ROWS FETCH NEXT {} ROWS ONLY", qualified(schema, table), where,
                     order, offset, options.page_size);
}

DbResult<core::QueryResult> MssqlDriver::get_rows(std::string_view schema, std::string_view table,
                                                  const core::RowQueryOptions& options) const {
  const auto start = std::chrono::steady_clock::now();
  if (auto checked = check_filters(options.filters); !checked) return std::unexpected(std::move(checked.error()));
  auto columns = schema::get_columns(pool_, schema, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto indexes = schema::get_indexes(pool_, schema, table);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  auto where = where_of(options.filters, options.filters.empty() ? ColumnClassMap{} : column_classes(*columns));
  if (!where) return std::unexpected(std::move(where.error()));
  core::RowQueryOptions ordered = options;
  ordered.sort = core::with_tie_breaker(options.sort, core::stable_row_order(*columns, *indexes, mssql_orderable));
  auto page = run_page(*this, rows_statement(schema, table, *where, ordered));
  if (!page) return page;
  if (page->rows.empty()) page->columns = std::move(*columns);
  page->total_rows.reset();
  page->truncated = false;
  page->execution_time_ms = elapsed_ms(start);
  return page;
}

DbResult<std::uint64_t> MssqlDriver::count_rows(std::string_view schema, std::string_view table,
                                                std::span<const core::Filter> filters) const {
  auto where = where_part(pool_, schema, table, filters);
  if (!where) return std::unexpected(std::move(where.error()));
  const std::string statement = fmt::format("SELECT COUNT_BIG(*) AS cnt FROM {} {}", qualified(schema, table), *where);
  auto lease = get_conn();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto stream = (**lease).query(statement, {}, call_options());
  if (!stream) return std::unexpected(statement_error(stream.error()));
  std::optional<std::int64_t> count;
  int sets = 0;
  for (;;) {
    auto item = stream->next();
    if (!item) return std::unexpected(statement_error(item.error()));
    if (!*item) break;
    const auto* row = std::get_if<tds::Row>(&**item);
    if (row == nullptr) {
      ++sets;
      continue;
    }
    if (sets != 1 || count) continue;
    const auto& columns = row->columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].name != "cnt") continue;
      if (auto v = row->get_i64(i); v && v->has_value()) count = **v;
    }
  }
  if (!count || *count < 0) {
    return std::unexpected(
        ZevrinDbError::query(fmt::format("the server's row count of {} could not be read", qualified(schema, table))));
  }
  return static_cast<std::uint64_t>(*count);
}

}  // namespace zevrindb::driver_mssql
