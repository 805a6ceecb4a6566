// The driver's catalogue operations: each runs its schema function on the pool.

#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/driver_postgres/schema.hpp"

namespace zevrindb::driver_postgres {

using core::DbResult;

// The schema:: qualifier is needed: inside a member function the bare name would find the member
// itself first. An error from the schema function passes to the caller unchanged.
DbResult<std::vector<std::string>> PostgresDriver::list_schemas() const { return schema::list_schemas(*pool_); }

DbResult<std::vector<std::string>> PostgresDriver::list_databases() const { return schema::list_databases(*pool_); }

DbResult<std::vector<core::Table>> PostgresDriver::list_tables(std::string_view schema) const {
  // The parameter named schema does not hide the namespace here, because a name before :: is
  // looked up among namespaces and types, not variables.
  return schema::list_tables(*pool_, schema);
}

DbResult<std::vector<core::Column>> PostgresDriver::get_columns(std::string_view schema, std::string_view table) const {
  // This call names its limits outright; when they carry a lock_wait, exec_catalogue runs a
  // statement in a read-only transaction with a lock timeout.
  return schema::get_columns(*pool_, schema, table, schema::kCatalogueLimits);
}

DbResult<std::vector<core::Constraint>> PostgresDriver::get_constraints(std::string_view schema,
                                                                        std::string_view table) const {
  return schema::get_constraints(*pool_, schema, table);
}

DbResult<std::vector<core::ForeignKey>> PostgresDriver::get_foreign_keys(std::string_view schema,
                                                                         std::string_view table) const {
  return schema::get_foreign_keys(*pool_, schema, table);
}

DbResult<std::vector<core::Index>> PostgresDriver::get_indexes(std::string_view schema, std::string_view table) const {
  return schema::get_indexes(*pool_, schema, table);
}

DbResult<core::TableBatch<core::Column>> PostgresDriver::get_columns_batch(std::string_view schema,
                                                                           std::span<const std::string> tables) const {
  // The table names are borrowed through the span, so the caller's strings must stay alive until
  // this returns.
  return schema::get_columns_batch(*pool_, schema, tables);
}

DbResult<core::TableBatch<std::string>> PostgresDriver::get_column_names(std::string_view schema) const {
  // No table list is passed here, unlike the neighbouring batch calls, so the schema alone sets
  // the scope.
  return schema::get_column_names(*pool_, schema);
}

DbResult<core::TableBatch<core::ForeignKey>> PostgresDriver::get_foreign_keys_batch(
    std::string_view schema, std::span<const std::string> tables) const {
  return schema::get_foreign_keys_batch(*pool_, schema, tables);
}

DbResult<core::TableBatch<core::Index>> PostgresDriver::get_indexes_batch(std::string_view schema,
                                                                          std::span<const std::string> tables) const {
  return schema::get_indexes_batch(*pool_, schema, tables);
}

DbResult<std::optional<std::string>> PostgresDriver::get_view_definition(std::string_view schema,
                                                                         std::string_view view) const {
  // Three outcomes reach the caller: an error, a success holding no text, and a success holding
  // the definition. Test the outer result before the inner optional.
  return schema::get_view_definition(*pool_, schema, view);
}

DbResult<std::string> PostgresDriver::get_table_ddl(std::string_view schema, std::string_view table) const {
  return schema::get_table_ddl(*pool_, schema, table);
}

}  // namespace zevrindb::driver_postgres
