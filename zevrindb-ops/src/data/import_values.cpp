/*
 * Works out which columns of a table hold JSON, and converts values for those columns and for
 * SQLite columns of real type. json_columns goes by the declared type and, for the Mysql driver
 * type, also by the server's check constraints; its nullable flag is what json_column_value needs
 * to treat a null. The two SQLite functions work on text alone and touch no database.
 */
#include "import_values.hpp"

#include <algorithm>
#include <variant>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/ops/data/csv_reader.hpp"

namespace zevrindb::ops::data {

namespace {

using core::json::JsonValue;

std::string lowered_type(std::string_view type) {
  std::string lower(core::trim_white_space(type));
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

// A text as a MariaDB literal that reads the same under every sql_mode.
std::string mariadb_text_literal(std::string_view text) {
  // Each byte becomes two hex digits, so a quote or backslash in the text cannot end or alter the
  // literal: a'b gives _utf8mb4 X'612762'.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "_utf8mb4 X'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  out.push_back('\'');
  return out;
}

// MariaDB keeps a JSON column as longtext with the check json_valid(`name`),
// named after the column. None when the server has no such table of checks
// (MySQL names the type json in its catalogue instead).
std::vector<std::string> mariadb_json_checks(const core::DatabaseDriver& driver, std::string_view schema,
                                             std::string_view table) {
  // Only a check whose clause is exactly json_valid on its own name matches, so the constraint
  // names returned can be used as column names. Backticks in a name are doubled first, as they are
  // in the clause.
  const std::string sql =
      "SELECT CAST(CONSTRAINT_NAME AS CHAR) FROM information_schema.CHECK_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = " +
      mariadb_text_literal(schema) + " AND TABLE_NAME = " + mariadb_text_literal(table) +
      " AND CHECK_CLAUSE = CONCAT('json_valid(`', REPLACE(CONSTRAINT_NAME, '`', '``'), '`)')";
  std::vector<std::string> names;
  auto result = driver.execute(sql);
  // A failed query counts as no checks, which leaves the declared type to decide.
  if (!result) return names;
  const auto* rows = std::get_if<core::QueryResult>(&result->value);
  if (rows == nullptr) return names;
  for (const core::Row& row : rows->rows) {
    if (row.empty()) continue;
    if (const auto name = row.front().if_text()) names.emplace_back(*name);
  }
  return names;
}

}  // namespace

std::vector<JsonColumn> json_columns(const core::DatabaseDriver& driver, std::string_view schema,
                                     std::string_view table, std::span<const core::Column> columns) {
  std::vector<std::string> checked;
  // Asked once before the loop, so the server gets one query per table rather than one per column.
  if (driver.database_type() == core::DatabaseType::Mysql) checked = mariadb_json_checks(driver, schema, table);
  std::vector<JsonColumn> out;
  for (const core::Column& column : columns) {
    bool json = false;
    switch (driver.database_type()) {
      case core::DatabaseType::Postgres: {
        const std::string type = lowered_type(column.data_type);
        json = type == "json" || type == "jsonb";
        break;
      }
      case core::DatabaseType::Mysql:
        json = lowered_type(column.data_type) == "json" || std::ranges::find(checked, column.name) != checked.end();
        break;
      default:
        break;
    }
    if (json) out.push_back({column.name, column.nullable});
  }
  return out;
}

JsonValue json_column_value(const JsonValue& value, bool nullable) {
  // In a column that is not nullable, a null becomes the four-character JSON text null instead.
  if (value.is_null() && nullable) return JsonValue();
  return JsonValue(core::json::to_compact(value));
}

bool is_sqlite_real_type(std::string_view type) {
  const std::string lower = lowered_type(type);
  const auto has = [&lower](std::string_view part) { return lower.find(part) != std::string::npos; };
  // These parts are tested first and win, as in SQLite's affinity rules: "floating point" contains
  // "int", so it is not real despite "floa".
  if (has("int") || has("char") || has("clob") || has("text") || has("blob")) return false;
  return has("real") || has("floa") || has("doub");
}

std::optional<JsonValue> sqlite_real_of_text(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  // The sign is already gone, so "-nan" also lands here. This null differs from nullopt, which
  // means the text is no special value.
  if (equals_ignoring_case(text, "nan")) return JsonValue();
  if (!equals_ignoring_case(text, "inf") && !equals_ignoring_case(text, "infinity")) return std::nullopt;
  // The driver reads a number past the largest double as an infinity.
  return JsonValue::number_from_text(negative ? "-1e999" : "1e999");
}

}  // namespace zevrindb::ops::data
