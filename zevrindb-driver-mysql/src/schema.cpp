/*
 * Builds information_schema queries that ask about several tables at once, and turns the rows that
 * come back into core entities. The aliases in the SQL tie the two halves together: a converter
 * finds each value by alias, so renaming one in a query means renaming it in its reader. Values
 * pass through a few small readers that accept text or numbers. A required value that cannot be
 * read ends the conversion with a query error, while an optional one is left empty. Lists of
 * columns travel as one comma-joined text and are split here.
 */
#include "zevrindb/driver_mysql/schema.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <optional>

#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::driver_mysql::schema {

using core::ZevrinDbError;

namespace {

// Reports more than an absent column: the required readers also end here for SQL NULL, for a value
// of the wrong kind, for text that is not valid UTF-8 and for a number that does not parse or fit.
ZevrinDbError missing(std::string_view alias) {
  return ZevrinDbError::query(fmt::format("The catalogue answered a row without a value for {}", alias));
}

// The pointer is borrowed from the row's values and must not be kept beyond them. It is null when
// the row has no such column, which the readers below treat like an unreadable value.
const FieldValue* value_of(const RowView& row, std::string_view alias) {
  const auto index = row.index_of(alias);
  return index ? &row.values[*index] : nullptr;
}

// Only byte values count as text; a typed number gives nothing here. The bytes are copied, so the
// result may outlive the row.
std::optional<std::string> text_of(const FieldValue* value) {
  if (value == nullptr || value->kind() != FieldValue::Kind::Bytes) return std::nullopt;
  if (!core::is_valid_utf8(value->as_bytes())) return std::nullopt;
  return std::string(value->as_bytes());
}

// A number whether the server sent it typed (binary protocol) or as text.
std::optional<std::int64_t> number_of(const FieldValue* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case FieldValue::Kind::Int:
      return value->as_int();
    case FieldValue::Kind::UInt:
      // A value above 9223372036854775807 would turn negative in the cast, so it counts as no
      // value instead.
      if (value->as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(value->as_uint());
    case FieldValue::Kind::Bytes: {
      const std::string_view text = value->as_bytes();
      std::int64_t number = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // from_chars stops quietly at the first character it cannot use, so the end check is what
      // refuses "12abc". Empty text and numbers beyond 64 bits are refused through the error code.
      if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
      return number;
    }
    default:
      return std::nullopt;
  }
}

RowResult<std::string> required_text(const RowView& row, std::string_view alias) {
  auto text = text_of(value_of(row, alias));
  if (!text) return std::unexpected(missing(alias));
  return std::move(*text);
}

std::optional<std::string> optional_text(const RowView& row, std::string_view alias) {
  return text_of(value_of(row, alias));
}

RowResult<std::int64_t> required_number(const RowView& row, std::string_view alias) {
  const auto number = number_of(value_of(row, alias));
  if (!number) return std::unexpected(missing(alias));
  return *number;
}

// Empty both when the row carries no rule and when the text is not a known action. The LEFT JOIN
// in the foreign key query yields NULL rules for a key without a matching constraint row, and that
// must not fail the whole key.
std::optional<core::ReferentialAction> rule(const RowView& row, std::string_view alias) {
  const auto text = optional_text(row, alias);
  return text ? core::parse_referential_action(*text) : std::nullopt;
}

// A count of 3 gives "?, ?, ?". A count of 0 gives empty text, which would leave "IN ()" in the
// queries below, a syntax error for the server, so callers need at least one table.
std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

}  // namespace

// Binds count + 1 parameters, the schema first and then the table names. Sorting by table and
// ordinal position keeps each table's columns together and in their declared order.
std::string columns_batch_sql(std::size_t count) {
  return fmt::format(
      "SELECT CAST(TABLE_NAME AS CHAR) AS tname, CAST(COLUMN_NAME AS CHAR) AS cname, CAST(COLUMN_TYPE AS CHAR) AS "
      "ctype, CAST(IS_NULLABLE AS CHAR) AS nullable, CAST(COLUMN_DEFAULT AS CHAR) AS cdefault, CAST(COLUMN_KEY AS "
      "CHAR) AS ckey FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME IN ({}) ORDER BY "
      "TABLE_NAME, ORDINAL_POSITION",
      placeholders(count));
}

// Grouping folds the one row per indexed column into one row per index. The order inside
// GROUP_CONCAT matters: an index on (b, a) must come back as "b,a", since column order is part of
// what an index is.
std::string indexes_batch_sql(std::size_t count) {
  return fmt::format(
      "SELECT CAST(TABLE_NAME AS CHAR) AS tname, CAST(INDEX_NAME AS CHAR) AS iname, NON_UNIQUE, "
      "GROUP_CONCAT(CAST(COLUMN_NAME AS CHAR) ORDER BY SEQ_IN_INDEX) as cols FROM information_schema.STATISTICS "
      "WHERE TABLE_SCHEMA = ? AND TABLE_NAME IN ({}) GROUP BY TABLE_NAME, INDEX_NAME, NON_UNIQUE ORDER BY "
      "TABLE_NAME, INDEX_NAME",
      placeholders(count));
}

// Answers one row per column of a key, so a key over two columns gives two rows with the same
// cname, in key order. KEY_COLUMN_USAGE also lists primary and unique keys; the test on
// REFERENCED_TABLE_NAME leaves those out.
std::string foreign_keys_batch_sql(std::size_t count) {
  return fmt::format(
      "SELECT CAST(kcu.TABLE_NAME AS CHAR) AS tname, CAST(kcu.CONSTRAINT_NAME AS CHAR) AS cname, "
      "CAST(kcu.COLUMN_NAME AS CHAR) AS col, CAST(kcu.REFERENCED_TABLE_NAME AS CHAR) AS rtable, "
      "CAST(kcu.REFERENCED_COLUMN_NAME AS CHAR) AS rcol, CAST(kcu.REFERENCED_TABLE_SCHEMA AS CHAR) AS rschema, "
      "CAST(rc.DELETE_RULE AS CHAR) AS on_delete, CAST(rc.UPDATE_RULE AS CHAR) AS on_update FROM "
      "information_schema.KEY_COLUMN_USAGE kcu LEFT JOIN information_schema.REFERENTIAL_CONSTRAINTS rc ON "
      "rc.CONSTRAINT_SCHEMA = kcu.CONSTRAINT_SCHEMA AND rc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND rc.TABLE_NAME = "
      "kcu.TABLE_NAME WHERE kcu.TABLE_SCHEMA = ? AND kcu.TABLE_NAME IN ({}) AND kcu.REFERENCED_TABLE_NAME IS NOT "
      "NULL ORDER BY kcu.TABLE_NAME, kcu.CONSTRAINT_NAME, kcu.ORDINAL_POSITION",
      placeholders(count));
}

// "a,b" gives two pieces and "a," gives "a" and an empty one. Empty text gives a single empty
// piece, so the result is never an empty list. On the last pass find returns npos, and substr then
// takes all that is left.
std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> pieces;
  while (true) {
    const auto comma = text.find(',');
    pieces.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pieces;
}

RowResult<std::string> schema_name_from_row(const RowView& row) { return required_text(row, "name"); }

// The column, index and foreign key converters do not keep the table's name, so this is how a row
// of a batch is matched to its table.
RowResult<std::string> batch_table_name(const RowView& row) { return required_text(row, "tname"); }

RowResult<core::Table> table_from_row(const RowView& row) {
  auto name = required_text(row, "tname");
  if (!name) return std::unexpected(name.error());
  auto type = required_text(row, "ttype");
  if (!type) return std::unexpected(type.error());
  core::Table table;
  table.name = std::move(*name);
  // Only the exact text "VIEW" makes a view; any other type, "BASE TABLE" among them, is taken as
  // a table.
  table.table_type = *type == "VIEW" ? core::TableType::View : core::TableType::Table;
  // Both figures are optional: a NULL, as the server reports for views, leaves them empty instead
  // of failing the table.
  table.row_count_estimate = number_of(value_of(row, "TABLE_ROWS"));
  table.size_bytes = number_of(value_of(row, "size_bytes"));
  return table;
}

RowResult<core::Column> column_from_row(const RowView& row) {
  auto name = required_text(row, "cname");
  if (!name) return std::unexpected(name.error());
  auto type = required_text(row, "ctype");
  if (!type) return std::unexpected(type.error());
  auto nullable = required_text(row, "nullable");
  if (!nullable) return std::unexpected(nullable.error());
  // A column without a key has an empty text here, not NULL, so requiring the value does not
  // refuse ordinary columns.
  auto key = required_text(row, "ckey");
  if (!key) return std::unexpected(key.error());
  core::Column column;
  column.name = std::move(*name);
  column.data_type = std::move(*type);
  column.nullable = *nullable == "YES";
  column.default_value = optional_text(row, "cdefault");
  // MariaDB reports "no default" as the bare word NULL (its text defaults are quoted).
  if (column.default_value == "NULL") column.default_value.reset();
  column.is_primary_key = *key == "PRI";
  return column;
}

// The caller names the alias that holds the index name; for rows of indexes_batch_sql that is
// "iname".
RowResult<core::Index> index_from_row(const RowView& row, std::string_view name_alias) {
  auto name = required_text(row, name_alias);
  if (!name) return std::unexpected(name.error());
  auto non_unique = required_number(row, "NON_UNIQUE");
  if (!non_unique) return std::unexpected(non_unique.error());
  auto columns = required_text(row, "cols");
  if (!columns) return std::unexpected(columns.error());
  // The catalogue states the opposite of what the entity stores: NON_UNIQUE 0 becomes unique =
  // true.
  return core::Index{std::move(*name), split_comma_list(*columns), *non_unique == 0};
}

RowResult<core::Constraint> constraint_from_row(const RowView& row) {
  auto name = required_text(row, "cname");
  if (!name) return std::unexpected(name.error());
  auto type = required_text(row, "ctype");
  if (!type) return std::unexpected(type.error());
  auto columns = required_text(row, "cols");
  if (!columns) return std::unexpected(columns.error());
  // Check is also the fallback: a type that matches none of the three names below is reported as a
  // check constraint, not as an error.
  core::ConstraintType constraint_type = core::ConstraintType::Check;
  if (*type == "PRIMARY KEY")
    constraint_type = core::ConstraintType::PrimaryKey;
  else if (*type == "UNIQUE")
    constraint_type = core::ConstraintType::Unique;
  else if (*type == "FOREIGN KEY")
    constraint_type = core::ConstraintType::ForeignKey;
  return core::Constraint{std::move(*name), constraint_type, split_comma_list(*columns)};
}

// One row makes one ForeignKey holding a single column pair, so a composite key arrives as several
// entries that share a name.
RowResult<core::ForeignKey> foreign_key_from_row(const RowView& row) {
  core::ForeignKey key;
  // Pairs each alias with the field it fills. The first one that cannot be read ends the
  // conversion, and the partly filled key is dropped.
  for (auto [alias, field] : {std::pair{"cname", &key.name}, std::pair{"col", &key.column},
                              std::pair{"rtable", &key.referenced_table}, std::pair{"rcol", &key.referenced_column}}) {
    auto text = required_text(row, alias);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  key.referenced_schema = optional_text(row, "rschema");
  key.on_delete = rule(row, "on_delete");
  key.on_update = rule(row, "on_update");
  return key;
}

}  // namespace zevrindb::driver_mysql::schema
