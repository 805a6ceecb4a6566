// Thick catalogue: schemas, the tables and views of a schema, view texts.

#include "zevrindb/driver_oracle/schema.hpp"

#include "catalogue.hpp"
#include "thick_reads.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle::schema {

core::ZevrinDbError query_err(const oci::OracleError& error) { return core::ZevrinDbError::query(error.display()); }

oci::ClientResult<std::optional<std::string>> single_text(oci::Connection& conn, std::string_view sql,
                                                         const std::vector<std::string>& binds) {
  auto rows = conn.query(sql, binds);
  if (!rows) return std::unexpected(rows.error());
  auto fetched = (*rows)->fetch();
  if (!fetched) return std::unexpected(fetched.error());
  if (!*fetched) {
    oci::OracleError error;
    error.text = "the query returned no row";
    return std::unexpected(error);
  }
  return (*rows)->column_text(0);
}

std::optional<std::string> get_view_definition(oci::Connection& conn, std::string_view schema, std::string_view view) {
  const std::string owner = core::unicode_upper(schema);
  const std::string name = core::unicode_upper(view);
  auto text = single_text(conn, kViewTextQuery, {owner, name});
  if (!text || !*text) return std::nullopt;
  return create_view_text(owner, name, **text);
}

core::DbResult<std::vector<std::string>> list_schemas(oci::Connection& conn) {
  auto rows = conn.query(catalogue::kSchemas);
  if (!rows) return std::unexpected(query_err(rows.error()));
  std::vector<std::string> names;
  while (true) {
    auto fetched = (*rows)->fetch();
    if (!fetched) return std::unexpected(query_err(fetched.error()));
    if (!*fetched) return names;
    auto name = required_text(**rows, 0);
    if (!name) return std::unexpected(query_err(name.error()));
    names.push_back(std::move(*name));
  }
}

core::DbResult<std::vector<core::Table>> list_tables(oci::Connection& conn, std::string_view schema) {
  auto rows = conn.query(catalogue::kThickTables, {core::unicode_upper(schema)});
  if (!rows) return std::unexpected(query_err(rows.error()));
  std::vector<core::Table> tables;
  while (true) {
    auto fetched = (*rows)->fetch();
    if (!fetched) return std::unexpected(query_err(fetched.error()));
    if (!*fetched) return tables;
    auto name = required_text(**rows, 0);
    if (!name) return std::unexpected(query_err(name.error()));
    auto kind = required_text(**rows, 1);
    if (!kind) return std::unexpected(query_err(kind.error()));
    core::Table table;
    table.name = std::move(*name);
    table.table_type = *kind == "VIEW" ? core::TableType::View : core::TableType::Table;
    if (auto estimate = (*rows)->column_int64(2)) table.row_count_estimate = *estimate;
    if (auto bytes = (*rows)->column_int64(3)) table.size_bytes = *bytes;
    tables.push_back(std::move(table));
  }
}

}  // namespace zevrindb::driver_oracle::schema
