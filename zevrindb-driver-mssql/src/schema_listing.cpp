/*
 * Lists the schemas of a database and the tables and views of one schema. Both functions run a
 * single statement on a pooled client, pass a query error on and otherwise convert the rows in the
 * server's sort order.
 */
#include "catalogue_rows.hpp"
#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql::schema {

using core::DbResult;

namespace {

// In LIKE, [_] is a literal underscore: db_owner and its kind are hidden, while dbo stays. A
// user's schema whose name begins with db_ is hidden as well.
constexpr std::string_view kSchemasStatement =
    "SELECT s.name AS schema_name FROM sys.schemas s INNER JOIN sys.database_principals dp ON s.principal_id = "
    "dp.principal_id WHERE s.name NOT IN ('sys', 'INFORMATION_SCHEMA', 'guest') AND s.name NOT LIKE 'db[_]%' "
    "ORDER BY s.name";

// Index ids 0 and 1 are the heap and the clustered index, so other indexes do not add to the size.
// Pages are 8192 bytes: 10 pages give 81920. Views have no partitions matched here unless indexed,
// and the LEFT JOIN with COALESCE then reports 0.
constexpr std::string_view kTablesStatement =
    "SELECT t.TABLE_NAME AS tname, t.TABLE_TYPE AS ttype, COALESCE(p.row_estimate, 0) AS row_estimate, "
    "COALESCE(p.size_bytes, 0) AS size_bytes FROM INFORMATION_SCHEMA.TABLES t LEFT JOIN ( SELECT "
    "SCHEMA_NAME(o.schema_id) AS sname, o.name AS tname, SUM(p.rows) AS row_estimate, SUM(a.total_pages) * 8192 AS "
    "size_bytes FROM sys.partitions p INNER JOIN sys.objects o ON p.object_id = o.object_id INNER JOIN "
    "sys.allocation_units a ON p.partition_id = a.container_id WHERE p.index_id IN (0, 1) GROUP BY o.schema_id, "
    "o.name ) p ON p.sname = t.TABLE_SCHEMA AND p.tname = t.TABLE_NAME WHERE t.TABLE_SCHEMA = @P1 ORDER BY "
    "t.TABLE_NAME";

}  // namespace

DbResult<std::vector<std::string>> list_schemas(const MssqlPool& pool) {
  auto rows = pooled_catalogue_rows(pool, kSchemasStatement, {});
  if (!rows) return std::unexpected(std::move(rows.error()));
  return texts_of(*rows, "schema_name");
}

DbResult<std::vector<core::Table>> list_tables(const MssqlPool& pool, std::string_view schema) {
  const std::string_view names[] = {schema};
  auto rows = pooled_catalogue_rows(pool, kTablesStatement, names);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<core::Table> tables;
  for (const auto& row : *rows) {
    auto name = text_field(row, "tname");
    auto type = text_field(row, "ttype");
    if (!name || !type) continue;
    // Types other than VIEW count as tables. The two figures are optional, so an unreadable one
    // does not drop the entry.
    tables.push_back({std::move(*name), *type == "VIEW" ? core::TableType::View : core::TableType::Table,
                      i64_field(row, "row_estimate"), i64_field(row, "size_bytes")});
  }
  return tables;
}

}  // namespace zevrindb::driver_mssql::schema
