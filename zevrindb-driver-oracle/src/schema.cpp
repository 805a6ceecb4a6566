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
  return read_rows<std::string>(conn, catalogue::kSchemas, {}, [](oci::Rows& row) { return required_text(row, 0); });
}

core::DbResult<std::vector<core::Table>> list_tables(oci::Connection& conn, std::string_view schema) {
  return read_rows<core::Table>(conn, catalogue::kThickTables, {core::unicode_upper(schema)},
                                [](oci::Rows& row) -> oci::ClientResult<core::Table> {
                                  auto name = required_text(row, 0);
                                  if (!name) return std::unexpected(name.error());
                                  auto kind = required_text(row, 1);
                                  if (!kind) return std::unexpected(kind.error());
                                  core::Table table;
                                  table.name = std::move(*name);
                                  table.table_type = *kind == "VIEW" ? core::TableType::View : core::TableType::Table;
                                  if (auto estimate = row.column_int64(2)) table.row_count_estimate = *estimate;
                                  if (auto bytes = row.column_int64(3)) table.size_bytes = *bytes;
                                  return table;
                                });
}

}  // namespace zevrindb::driver_oracle::schema
