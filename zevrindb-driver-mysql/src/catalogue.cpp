#include "catalogue.hpp"

#include <unordered_map>

#include "pool_handle.hpp"
#include "zevrindb/driver_mysql/driver.hpp"
#include "zevrindb/driver_mysql/schema.hpp"
#include "zevrindb/driver_mysql/sql_builder.hpp"

namespace zevrindb::driver_mysql {

using core::DbResult;
using core::ZevrinDbError;

namespace {

DbResult<detail::Lease> catalogue_connection(const detail::PoolHandle& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(ZevrinDbError::query(lease.error().display()));
  return std::move(*lease);
}

template <typename T>
DbResult<std::vector<T>> single_table(const detail::PoolHandle& pool, std::string_view sql, std::string_view schema,
                                      std::string_view table,
                                      const std::function<schema::RowResult<T>(const RowView&)>& map) {
  auto lease = catalogue_connection(pool);
  if (!lease) return std::unexpected(std::move(lease.error()));
  const std::vector<BindValue> params{BindValue::text(std::string(schema)), BindValue::text(std::string(table))};
  return catalogue_rows<T>(***lease, sql, params, map);
}

// One statement for all tables, regrouped per requested name.
template <typename T>
DbResult<core::TableBatch<T>> batch(const detail::PoolHandle& pool, const std::string& sql, std::string_view schema,
                                    std::span<const std::string> tables,
                                    const std::function<schema::RowResult<T>(const RowView&)>& map) {
  if (tables.empty()) return core::TableBatch<T>{};
  auto lease = catalogue_connection(pool);
  if (!lease) return std::unexpected(std::move(lease.error()));
  std::vector<BindValue> params{BindValue::text(std::string(schema))};
  for (const std::string& table : tables) params.push_back(BindValue::text(table));
  std::unordered_map<std::string, std::vector<T>> grouped;
  grouped.reserve(tables.size());
  auto rows = catalogue_rows<bool>(***lease, sql, params, [&](const RowView& row) -> schema::RowResult<bool> {
    auto table = schema::batch_table_name(row);
    if (!table) return std::unexpected(std::move(table.error()));
    auto item = map(row);
    if (!item) return std::unexpected(std::move(item.error()));
    grouped[*table].push_back(std::move(*item));
    return true;
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return schema::regroup_batch(tables, grouped);
}

}  // namespace

DbResult<std::vector<std::string>> MysqlDriver::list_schemas() const {
  auto lease = catalogue_connection(*pool_);
  if (!lease) return std::unexpected(std::move(lease.error()));
  return catalogue_rows<std::string>(***lease, schema::kListSchemasSql, {}, schema::schema_name_from_row);
}

DbResult<std::vector<core::Table>> MysqlDriver::list_tables(std::string_view schema) const {
  auto lease = catalogue_connection(*pool_);
  if (!lease) return std::unexpected(std::move(lease.error()));
  // Fresh statistics where the server caches them (MySQL 8); servers without the setting refuse it, which is fine.
  (void)(**lease)->execute(schema::kStatsExpirySql);
  const std::vector<BindValue> params{BindValue::text(std::string(schema))};
  return catalogue_rows<core::Table>(***lease, schema::kListTablesSql, params, schema::table_from_row);
}

DbResult<std::vector<core::Column>> MysqlDriver::get_columns(std::string_view schema, std::string_view table) const {
  return single_table<core::Column>(*pool_, schema::kColumnsSql, schema, table, schema::column_from_row);
}

DbResult<std::vector<core::Constraint>> MysqlDriver::get_constraints(std::string_view schema,
                                                                     std::string_view table) const {
  return single_table<core::Constraint>(*pool_, schema::kConstraintsSql, schema, table, schema::constraint_from_row);
}

DbResult<std::vector<core::ForeignKey>> MysqlDriver::get_foreign_keys(std::string_view schema,
                                                                      std::string_view table) const {
  return single_table<core::ForeignKey>(*pool_, schema::kForeignKeysSql, schema, table, schema::foreign_key_from_row);
}

DbResult<std::vector<core::Index>> MysqlDriver::get_indexes(std::string_view schema, std::string_view table) const {
  return single_table<core::Index>(*pool_, schema::kIndexesSql, schema, table,
                                   [](const RowView& row) { return schema::index_from_row(row); });
}

DbResult<core::TableBatch<core::Column>> MysqlDriver::get_columns_batch(std::string_view schema,
                                                                        std::span<const std::string> tables) const {
  return batch<core::Column>(*pool_, schema::columns_batch_sql(tables.size()), schema, tables, schema::column_from_row);
}

DbResult<core::TableBatch<core::ForeignKey>> MysqlDriver::get_foreign_keys_batch(
    std::string_view schema, std::span<const std::string> tables) const {
  return batch<core::ForeignKey>(*pool_, schema::foreign_keys_batch_sql(tables.size()), schema, tables,
                                 schema::foreign_key_from_row);
}

DbResult<core::TableBatch<core::Index>> MysqlDriver::get_indexes_batch(std::string_view schema,
                                                                       std::span<const std::string> tables) const {
  return batch<core::Index>(*pool_, schema::indexes_batch_sql(tables.size()), schema, tables,
                            [](const RowView& row) { return schema::index_from_row(row, "iname"); });
}

DbResult<std::optional<std::string>> MysqlDriver::get_view_definition(std::string_view schema,
                                                                      std::string_view view) const {
  auto lease = catalogue_connection(*pool_);
  if (!lease) return std::unexpected(std::move(lease.error()));
  const std::vector<BindValue> params{BindValue::text(std::string(schema)), BindValue::text(std::string(view))};
  std::optional<std::string> definition;
  auto ran = (**lease)->run(schema::kViewDefinitionSql, params, [&definition](const RowView& row) {
    auto text = try_as_text(row, 0);
    if (const auto value = text.if_text(); value && !value->empty()) {
      definition = std::string(*value);
    }
    return false;
  });
  if (!ran) return std::unexpected(ZevrinDbError::query(ran.error().error.display()));
  if (!definition) return std::optional<std::string>();
  return "CREATE VIEW " + qualified_name(schema, view) + " AS\n" + *definition;
}

DbResult<std::string> MysqlDriver::get_table_ddl(std::string_view schema, std::string_view table) const {
  auto lease = catalogue_connection(*pool_);
  if (!lease) return std::unexpected(std::move(lease.error()));
  bool seen = false;
  std::optional<std::string> ddl;
  std::string second_read_error;
  auto ran = (**lease)->run("SHOW CREATE TABLE " + qualified_name(schema, table), {}, [&](const RowView& row) {
    seen = true;
    // A view's answer names its text column differently; it is the second column either way.
    auto text_at = [&row](std::size_t index) -> std::optional<std::string> {
      if (index >= row.size() || row.values[index].kind() != FieldValue::Kind::Bytes) return std::nullopt;
      return std::string(row.values[index].as_bytes());
    };
    if (const auto named = row.index_of("Create Table")) ddl = text_at(*named);
    if (!ddl) ddl = text_at(1);
    if (!ddl) second_read_error = row.size() < 2 ? "no column at position 1" : "the value at position 1 is not text";
    return false;
  });
  if (!ran) return std::unexpected(ZevrinDbError::query(ran.error().error.display()));
  if (!seen) {
    return std::unexpected(
        ZevrinDbError::query(SqlError::of_kind(error_sanitize::SqlErrorKind::RowNotFound, "", "mariadb").display()));
  }
  if (!ddl)
    return std::unexpected(ZevrinDbError::query("Failed to read SHOW CREATE TABLE output: " + second_read_error));
  return std::move(*ddl);
}

}  // namespace zevrindb::driver_mysql
