/*
 * Lists a table's indexes, constraints and foreign keys. The three public functions share
 * table_catalogue, which runs a statement with schema and table as its parameters and passes the
 * rows to a small mapping lambda. Index and constraint columns arrive from the server as one
 * comma-joined string that split_at_commas takes apart, while foreign keys come as one row per
 * column pair.
 */
#include "catalogue_rows.hpp"
#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql::schema {

using core::DbResult;

namespace {

// The server joins the column names in key order, giving one row per index. A heap has an entry in
// sys.indexes with a NULL name, which the filter removes.
constexpr std::string_view kIndexesStatement =
    "SELECT i.name AS index_name, i.is_unique, STRING_AGG(c.name, ',') WITHIN GROUP (ORDER BY ic.key_ordinal) AS cols "
    "FROM sys.indexes i INNER JOIN sys.index_columns ic ON i.object_id = ic.object_id AND i.index_id = ic.index_id "
    "INNER JOIN sys.columns c ON ic.object_id = c.object_id AND ic.column_id = c.column_id INNER JOIN sys.tables t "
    "ON i.object_id = t.object_id WHERE SCHEMA_NAME(t.schema_id) = @P1 AND t.name = @P2 AND i.name IS NOT NULL "
    "GROUP BY i.name, i.is_unique";

// The inner join to KEY_COLUMN_USAGE keeps constraints that have key columns; check constraints
// have no rows there and so do not appear.
constexpr std::string_view kConstraintsStatement =
    "SELECT tc.CONSTRAINT_NAME AS cname, tc.CONSTRAINT_TYPE AS ctype, STRING_AGG(kcu.COLUMN_NAME, ',') WITHIN GROUP "
    "(ORDER BY kcu.ORDINAL_POSITION) AS cols FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc INNER JOIN "
    "INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND tc.TABLE_SCHEMA = "
    "kcu.TABLE_SCHEMA AND tc.TABLE_NAME = kcu.TABLE_NAME WHERE tc.TABLE_SCHEMA = @P1 AND tc.TABLE_NAME = @P2 GROUP BY "
    "tc.CONSTRAINT_NAME, tc.CONSTRAINT_TYPE";

// Not aggregated: a foreign key over two columns gives two rows with the same constraint_name,
// adjacent and in column order.
constexpr std::string_view kForeignKeysStatement =
    "SELECT fk.name AS constraint_name, COL_NAME(fkc.parent_object_id, fkc.parent_column_id) AS column_name, "
    "OBJECT_NAME(fkc.referenced_object_id) AS referenced_table, COL_NAME(fkc.referenced_object_id, "
    "fkc.referenced_column_id) AS referenced_column, SCHEMA_NAME(ref_t.schema_id) AS referenced_schema, "
    "CAST(fk.delete_referential_action AS INT) AS on_delete_code, CAST(fk.update_referential_action AS INT) AS "
    "on_update_code FROM sys.foreign_keys fk INNER JOIN sys.foreign_key_columns fkc ON fk.object_id = "
    "fkc.constraint_object_id INNER JOIN sys.tables ref_t ON fkc.referenced_object_id = ref_t.object_id WHERE "
    "SCHEMA_NAME(fk.schema_id) = @P1 AND OBJECT_NAME(fk.parent_object_id) = @P2 ORDER BY fk.name, "
    "fkc.constraint_column_id";

// Every piece kept as it is, empty ones too: a name holding a comma cannot be
// told apart from two names once the server has joined them.
std::vector<std::string> split_at_commas(std::string_view text) {
  // "a,,b" gives "a", "" and "b"; an empty text gives one empty piece, so the result is never an
  // empty list.
  std::vector<std::string> out;
  for (;;) {
    const auto comma = text.find(',');
    // When no comma is left, comma is npos and substr takes the whole rest, so the last piece is
    // stored before the return.
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// The comparison is exact, and text that matches none of the three names falls through to Check.
core::ConstraintType constraint_type(std::string_view text) {
  if (text == "PRIMARY KEY") return core::ConstraintType::PrimaryKey;
  if (text == "UNIQUE") return core::ConstraintType::Unique;
  if (text == "FOREIGN KEY") return core::ConstraintType::ForeignKey;
  return core::ConstraintType::Check;
}

// Item must be named by the caller, as it cannot be deduced from the arguments. map returns an
// empty optional to leave a row out, which shortens the list without failing the call; a failed
// query does fail it. Items keep the order of the rows.
template <typename Item, typename Map>
DbResult<std::vector<Item>> table_catalogue(const MssqlPool& pool, std::string_view sql, std::string_view schema,
                                            std::string_view table, Map map) {
  const std::string_view names[] = {schema, table};
  auto rows = pooled_catalogue_rows(pool, sql, names);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Item> items;
  for (const auto& row : *rows) {
    if (std::optional<Item> item = map(row)) items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

DbResult<std::vector<core::Index>> get_indexes(const MssqlPool& pool, std::string_view schema, std::string_view table) {
  return table_catalogue<core::Index>(
      pool, kIndexesStatement, schema, table, [](const tds::Row& row) -> std::optional<core::Index> {
        auto name = text_field(row, "index_name");
        auto cols = text_field(row, "cols");
        const auto unique_at = column_index(row, "is_unique");
        // An index without its uniqueness column is left out, not guessed to be non-unique.
        if (!name || !cols || !unique_at) return std::nullopt;
        // A NULL is "not unique"; a value of another kind drops the row.
        auto unique = row.get_bool(*unique_at);
        if (!unique) return std::nullopt;
        return core::Index{std::move(*name), split_at_commas(*cols), unique->value_or(false)};
      });
}

// A constraint needs all three fields; one whose name, type or column list cannot be read is left
// out.
DbResult<std::vector<core::Constraint>> get_constraints(const MssqlPool& pool, std::string_view schema,
                                                        std::string_view table) {
  return table_catalogue<core::Constraint>(
      pool, kConstraintsStatement, schema, table, [](const tds::Row& row) -> std::optional<core::Constraint> {
        auto name = text_field(row, "cname");
        auto type = text_field(row, "ctype");
        auto cols = text_field(row, "cols");
        if (!name || !type || !cols) return std::nullopt;
        return core::Constraint{std::move(*name), constraint_type(*type), split_at_commas(*cols)};
      });
}

// Returns one item per column pair, so a composite key shows up as several items sharing a name.
// Callers that want whole keys must group them by that name.
DbResult<std::vector<core::ForeignKey>> get_foreign_keys(const MssqlPool& pool, std::string_view schema,
                                                         std::string_view table) {
  return table_catalogue<core::ForeignKey>(
      pool, kForeignKeysStatement, schema, table, [](const tds::Row& row) -> std::optional<core::ForeignKey> {
        auto name = text_field(row, "constraint_name");
        auto column = text_field(row, "column_name");
        auto ref_table = text_field(row, "referenced_table");
        auto ref_column = text_field(row, "referenced_column");
        if (!name || !column || !ref_table || !ref_column) return std::nullopt;
        // The referenced schema and the two actions may be missing without losing the row, whereas
        // the four names above are required.
        return core::ForeignKey{std::move(*name),
                                std::move(*column),
                                std::move(*ref_table),
                                std::move(*ref_column),
                                text_field(row, "referenced_schema"),
                                referential_action(i32_field(row, "on_delete_code")),
                                referential_action(i32_field(row, "on_update_code"))};
      });
}

}  // namespace zevrindb::driver_mssql::schema
