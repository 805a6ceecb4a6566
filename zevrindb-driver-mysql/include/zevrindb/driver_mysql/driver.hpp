#pragma once

// The MySQL driver: one connection pool to one server (MySQL or MariaDB),
// the schema chosen with `set_schema`, and whether it was built read-only.
//
// Statements: texts that read rows (is_query_statement) run as prepared
// statements and stream their rows up to the cap; any other text runs as
// plain text. A read-only driver wraps every statement in "START TRANSACTION
// READ ONLY" on connections that are read-only at session level too.
// Catalogue and row operations name their tables in full and never depend on
// the current schema. Values of filters, keys, inserts and updates are bound
// parameters, never text.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::driver_mysql {

namespace detail {
class PoolHandle;
}

// The filter operators, type list and capabilities the front-end offers for MySQL.
core::DatabaseMetadata mysql_database_metadata();

class MysqlDriver final : public core::DatabaseDriver {
 public:
  MysqlDriver(std::shared_ptr<const detail::PoolHandle> pool, bool read_only);
  ~MysqlDriver() override;

  core::DatabaseType database_type() const override;
  core::DbResult<void> test_connection() const override;
  core::DbResult<void> disconnect() const override;
  core::DbResult<std::vector<std::string>> list_schemas() const override;
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view schema) const override;
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view schema, std::string_view table) const override;
  core::DbResult<std::vector<core::Constraint>> get_constraints(std::string_view schema,
                                                                std::string_view table) const override;
  core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view schema,
                                                                 std::string_view table) const override;
  core::DbResult<std::vector<core::Index>> get_indexes(std::string_view schema, std::string_view table) const override;
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  // Rows also stop once their compact JSON passes `max_result_bytes`, as at the row cap.
  core::DbResult<core::ExecutionResult> execute_with_limits(
      std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const override;
  std::optional<std::string> server_version() const override;
  core::DbResult<std::unique_ptr<core::DbSession>> open_session() const override;
  core::DbResult<core::QueryResult> get_rows(std::string_view schema, std::string_view table,
                                             const core::RowQueryOptions& options) const override;
  core::DbResult<std::uint64_t> count_rows(std::string_view schema, std::string_view table,
                                           std::span<const core::Filter> filters) const override;
  core::DbResult<core::TableFacts> table_facts(std::string_view schema, std::string_view table) const override;
  core::DbResult<core::QueryResult> get_rows_with(std::string_view schema, std::string_view table,
                                                  const core::RowQueryOptions& options,
                                                  const core::TableFacts& facts) const override;
  core::DbResult<std::uint64_t> count_rows_with(std::string_view schema, std::string_view table,
                                                std::span<const core::Filter> filters,
                                                const core::TableFacts& facts) const override;
  core::DbResult<void> insert_row(std::string_view schema, std::string_view table,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> insert_row_with_bytes(std::string_view schema, std::string_view table,
                                             const core::json::JsonObject& values,
                                             std::span<const std::string> binary_columns) const override;
  // A table whose storage engine has no transactions is refused with NotSupported.
  core::DbResult<void> write_table_transaction(std::string_view schema, std::string_view table,
                                               const core::TableWork& work) const override;
  core::DbResult<void> update_row(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> delete_row(std::string_view schema, std::string_view table,
                                  const core::PrimaryKey& key) const override;
  // Refused (NotSupported) on a table whose engine has no transactions.
  core::DbResult<std::uint64_t> update_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key,
                                               const core::json::JsonObject& values) const override;
  core::DbResult<std::uint64_t> delete_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key) const override;
  core::DbResult<std::vector<std::string>> list_databases() const override;
  core::DbResult<core::TableBatch<core::Column>> get_columns_batch(std::string_view schema,
                                                                   std::span<const std::string> tables) const override;
  core::DbResult<core::TableBatch<core::ForeignKey>> get_foreign_keys_batch(
      std::string_view schema, std::span<const std::string> tables) const override;
  core::DbResult<core::TableBatch<core::Index>> get_indexes_batch(std::string_view schema,
                                                                  std::span<const std::string> tables) const override;
  core::DbResult<void> create_table(std::string_view schema, std::string_view table,
                                    std::span<const core::ColumnDefinition> columns) const override;
  core::DbResult<void> set_schema(std::string_view schema) const override;
  std::optional<std::string> schema_context_sql(std::string_view schema) const override;
  core::DbResult<std::optional<std::string>> get_view_definition(std::string_view schema,
                                                                 std::string_view view) const override;
  core::DbResult<std::string> get_table_ddl(std::string_view schema, std::string_view table) const override;
  core::DatabaseMetadata database_metadata() const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override;
  core::SqlLexicalRules sql_lexical_rules() const override;

  bool read_only() const noexcept { return read_only_; }

 private:
  std::optional<std::string> current_schema() const;

  std::shared_ptr<const detail::PoolHandle> pool_;
  mutable std::shared_mutex schema_mutex_;  // held only to copy or replace the name
  mutable std::optional<std::string> current_schema_;
  bool read_only_;
};

}  // namespace zevrindb::driver_mysql
