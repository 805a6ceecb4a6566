#pragma once

// Values the import hands over in another form than it read them, so that
// what the program's own export wrote reads back as the same value: JSON
// values in JSON columns, and SQLite's infinities in its floating-point columns.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::ops::data {

// A column whose values the driver reads as JSON values (Json cells).
struct JsonColumn {
  std::string name;
  bool nullable = true;
};

// The table's JSON columns. PostgreSQL's json and jsonb are named so in the
// catalogue; MariaDB's catalogue shows a JSON column as longtext, so there the
// columns are taken from what reading the table says. SQLite has none: its
// driver reads a JSON-declared column as text, so its values stay texts both ways.
std::vector<JsonColumn> json_columns(const core::DatabaseDriver& driver, std::string_view schema,
                                     std::string_view table, std::span<const core::Column> columns);

// A member of a JSON row bound for a JSON column, as the text of that JSON
// value, which the server reads back as the value itself (a JSON string stays
// a string). JSON has one null: it is the JSON null where the column takes no
// SQL NULL, else SQL NULL.
core::json::JsonValue json_column_value(const core::json::JsonValue& value, bool nullable);

// Whether SQLite reads a column of this declared type as REAL (its affinity
// rules), where the driver shows an infinity as the text "Inf" or "-Inf".
bool is_sqlite_real_type(std::string_view type);

// A text that stands for a double JSON cannot hold (Inf, -Inf, Infinity, NaN,
// in any letter case), as the value SQLite's binding stores: a number beyond
// any double for an infinity, and null for NaN (SQLite keeps NaN as NULL).
// None for any other text.
std::optional<core::json::JsonValue> sqlite_real_of_text(std::string_view text);

}  // namespace zevrindb::ops::data
