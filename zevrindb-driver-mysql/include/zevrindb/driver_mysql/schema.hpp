#pragma once

// The catalogue: the information_schema statements the driver runs and how
// each answer row becomes a schema record. Rows are read by the statements'
// aliases. A required value that is missing or NULL makes the row (and so the
// whole call) a Query error; optional values that are NULL or unreadable are
// simply absent.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_mysql/types.hpp"

namespace zevrindb::driver_mysql::schema {

inline constexpr std::string_view kListSchemasSql =
    "SELECT CAST(SCHEMA_NAME AS CHAR) AS name FROM information_schema.SCHEMATA ORDER BY name";
inline constexpr std::string_view kStatsExpirySql = "SET SESSION information_schema_stats_expiry = 0";
// Names that differ only in case sort as equal under the server's collation;
// the binary tiebreak keeps their order the same on every call.
inline constexpr std::string_view kListTablesSql =
    "SELECT CAST(TABLE_NAME AS CHAR) AS tname, CAST(TABLE_TYPE AS CHAR) AS ttype, TABLE_ROWS, "
    "CAST(COALESCE(DATA_LENGTH + INDEX_LENGTH, 0) AS SIGNED) AS size_bytes FROM information_schema.TABLES "
    "WHERE TABLE_SCHEMA = ? ORDER BY tname, CAST(TABLE_NAME AS BINARY)";
inline constexpr std::string_view kColumnsSql =
    "SELECT CAST(COLUMN_NAME AS CHAR) AS cname, CAST(COLUMN_TYPE AS CHAR) AS ctype, CAST(IS_NULLABLE AS CHAR) AS "
    "nullable, CAST(COLUMN_DEFAULT AS CHAR) AS cdefault, CAST(COLUMN_KEY AS CHAR) AS ckey FROM "
    "information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";
inline constexpr std::string_view kIndexesSql =
    "SELECT INDEX_NAME, NON_UNIQUE, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) as cols FROM "
    "information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? GROUP BY INDEX_NAME, NON_UNIQUE";
// The unique indexes that can order a page: every key part a column (MySQL's
// functional key parts have none, and GROUP_CONCAT would drop them).
inline constexpr std::string_view kOrderIndexesSql =
    "SELECT INDEX_NAME, NON_UNIQUE, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) as cols FROM "
    "information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? AND NON_UNIQUE = 0 GROUP BY "
    "INDEX_NAME, NON_UNIQUE HAVING COUNT(*) = COUNT(COLUMN_NAME)";
inline constexpr std::string_view kConstraintsSql =
    "SELECT CAST(tc.CONSTRAINT_NAME AS CHAR) AS cname, CAST(tc.CONSTRAINT_TYPE AS CHAR) AS ctype, "
    "GROUP_CONCAT(CAST(kcu.COLUMN_NAME AS CHAR) ORDER BY kcu.ORDINAL_POSITION) as cols FROM "
    "information_schema.TABLE_CONSTRAINTS tc JOIN information_schema.KEY_COLUMN_USAGE kcu ON tc.CONSTRAINT_NAME = "
    "kcu.CONSTRAINT_NAME AND tc.TABLE_SCHEMA = kcu.TABLE_SCHEMA AND tc.TABLE_NAME = kcu.TABLE_NAME WHERE "
    "tc.TABLE_SCHEMA = ? AND tc.TABLE_NAME = ? GROUP BY tc.CONSTRAINT_NAME, tc.CONSTRAINT_TYPE";
inline constexpr std::string_view kForeignKeysSql =
    "SELECT CAST(kcu.CONSTRAINT_NAME AS CHAR) AS cname, CAST(kcu.COLUMN_NAME AS CHAR) AS col, "
    "CAST(kcu.REFERENCED_TABLE_NAME AS CHAR) AS rtable, CAST(kcu.REFERENCED_COLUMN_NAME AS CHAR) AS rcol, "
    "CAST(kcu.REFERENCED_TABLE_SCHEMA AS CHAR) AS rschema, CAST(rc.DELETE_RULE AS CHAR) AS on_delete, "
    "CAST(rc.UPDATE_RULE AS CHAR) AS on_update FROM information_schema.KEY_COLUMN_USAGE kcu LEFT JOIN "
    "information_schema.REFERENTIAL_CONSTRAINTS rc ON rc.CONSTRAINT_SCHEMA = kcu.CONSTRAINT_SCHEMA AND "
    "rc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND rc.TABLE_NAME = kcu.TABLE_NAME WHERE kcu.TABLE_SCHEMA = ? AND "
    "kcu.TABLE_NAME = ? AND kcu.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY kcu.ORDINAL_POSITION";
inline constexpr std::string_view kViewDefinitionSql =
    "SELECT CAST(VIEW_DEFINITION AS CHAR) AS view_def FROM information_schema.VIEWS WHERE CAST(TABLE_SCHEMA AS "
    "CHAR) = ? AND CAST(TABLE_NAME AS CHAR) = ?";

// The batch statements for `count` tables: the schema, then each table, bound in order.
std::string columns_batch_sql(std::size_t count);
std::string indexes_batch_sql(std::size_t count);
std::string foreign_keys_batch_sql(std::size_t count);

template <typename T>
using RowResult = std::expected<T, core::ZevrinDbError>;

RowResult<std::string> schema_name_from_row(const RowView& row);
RowResult<core::Table> table_from_row(const RowView& row);
RowResult<core::Column> column_from_row(const RowView& row);
// `name_alias`: INDEX_NAME for the single-table statement, iname for the batch.
RowResult<core::Index> index_from_row(const RowView& row, std::string_view name_alias = "INDEX_NAME");
RowResult<core::Constraint> constraint_from_row(const RowView& row);
RowResult<core::ForeignKey> foreign_key_from_row(const RowView& row);
// The tname of a batch row.
RowResult<std::string> batch_table_name(const RowView& row);

// Split at every ",", pieces as written (no trimming, empty pieces kept).
std::vector<std::string> split_comma_list(std::string_view text);

// One pair per requested name, in request order, each list taken out of the
// grouping (so a name asked twice gets an empty list the second time, and an
// unknown name an empty list); groups nobody asked for are dropped.
template <typename T>
core::TableBatch<T> regroup_batch(std::span<const std::string> requested,
                                  std::unordered_map<std::string, std::vector<T>>& grouped) {
  core::TableBatch<T> out;
  out.reserve(requested.size());
  for (const std::string& name : requested) {
    std::vector<T> items;
    if (auto it = grouped.find(name); it != grouped.end()) items = std::exchange(it->second, {});
    out.emplace_back(name, std::move(items));
  }
  return out;
}

}  // namespace zevrindb::driver_mysql::schema
