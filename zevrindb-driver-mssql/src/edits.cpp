#include <fmt/format.h>

#include "call_options.hpp"
#include "statement_errors.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_mssql/driver.hpp"
#include "zevrindb/driver_mssql/literals.hpp"

namespace zevrindb::driver_mssql {

using core::DbResult;
using core::ZevrinDbError;

namespace {

constexpr std::string_view kNoRowMatched = "No row matched the given primary key; it may have been changed or deleted.";
// A pooled client may have been left with NOCOUNT ON by an earlier statement;
// switched off inside the call, the setting ends with the call.
constexpr std::string_view kCountsOn = "SET NOCOUNT OFF; ";

template <typename Range, typename Render>
std::expected<std::string, ZevrinDbError> join_rendered(const Range& items, Render render) {
  std::string out;
  for (const auto& item : items) {
    auto text = render(item);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!out.empty()) out += ", ";
    out += *text;
  }
  return out;
}

std::expected<std::string, ZevrinDbError> key_condition(const core::PrimaryKey& key) {
  if (key.is_single()) {
    return std::unexpected(ZevrinDbError::query("Single-value primary key not supported. Use Composite format."));
  }
  const auto& pairs = std::get<core::PrimaryKey::Composite>(key.value);
  if (pairs.empty()) return std::unexpected(ZevrinDbError::query("Primary key must have at least one column."));
  std::string out;
  for (const auto& [column, cell] : pairs) {
    if (!out.empty()) out += " AND ";
    if (cell.kind() == core::CellValue::Kind::Null) {
      out += bracket_quote(column) + " IS NULL";
      continue;
    }
    auto literal = cell_value_to_sql(cell);
    if (!literal) return std::unexpected(std::move(literal.error()));
    out += bracket_quote(column) + " = " + *literal;
  }
  return out;
}

std::string qualified_table(std::string_view schema, std::string_view table) {
  return fmt::format("{}.{}", bracket_quote(schema), bracket_quote(table));
}

// The statement's row count as the server reports it.
DbResult<std::uint64_t> run_edit(const MssqlDriver& driver, std::string_view statement) {
  const std::string sql = std::string(kCountsOn) + std::string(statement);
  auto lease = driver.get_conn();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto affected = (**lease).execute(sql, {}, call_options());
  if (!affected) return std::unexpected(statement_error(affected.error()));
  return *affected;
}

DbResult<void> expect_a_row(DbResult<std::uint64_t> affected) {
  if (!affected) return std::unexpected(std::move(affected.error()));
  if (*affected == 0) return std::unexpected(ZevrinDbError::query(std::string(kNoRowMatched)));
  return {};
}

}  // namespace

DbResult<void> MssqlDriver::insert_row(std::string_view schema, std::string_view table,
                                       const core::json::JsonObject& values) const {
  const auto columns = join_rendered(values, [](const auto& member) -> std::expected<std::string, ZevrinDbError> {
    return bracket_quote(member.first);
  });
  auto literals = join_rendered(values, [](const auto& member) { return sql_value_literal(member.second); });
  if (!literals) return std::unexpected(std::move(literals.error()));
  auto affected = run_edit(
      *this, fmt::format("INSERT INTO {} ({}) VALUES ({})", qualified_table(schema, table), *columns, *literals));
  if (!affected) return std::unexpected(std::move(affected.error()));
  return {};
}

DbResult<void> MssqlDriver::update_row(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                       const core::json::JsonObject& values) const {
  auto assignments = join_rendered(values, [](const auto& member) -> std::expected<std::string, ZevrinDbError> {
    auto literal = sql_value_literal(member.second);
    if (!literal) return std::unexpected(std::move(literal.error()));
    return bracket_quote(member.first) + " = " + *literal;
  });
  if (!assignments) return std::unexpected(std::move(assignments.error()));
  auto condition = key_condition(key);
  if (!condition) return std::unexpected(std::move(condition.error()));
  return expect_a_row(run_edit(
      *this, fmt::format("UPDATE {} SET {} WHERE {}", qualified_table(schema, table), *assignments, *condition)));
}

DbResult<void> MssqlDriver::delete_row(std::string_view schema, std::string_view table,
                                       const core::PrimaryKey& key) const {
  auto condition = key_condition(key);
  if (!condition) return std::unexpected(std::move(condition.error()));
  return expect_a_row(
      run_edit(*this, fmt::format("DELETE FROM {} WHERE {}", qualified_table(schema, table), *condition)));
}

}  // namespace zevrindb::driver_mssql
