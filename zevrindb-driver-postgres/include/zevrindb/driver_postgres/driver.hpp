#pragma once

// The PostgreSQL DatabaseDriver: a pool of libpq connections to one server
// and the read-only flag of the factory that made it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/core/traits/schema_names.hpp"
#include "zevrindb/core/traits/table_stream.hpp"
#include "zevrindb/driver_postgres/pg_pool.hpp"

namespace zevrindb::driver_postgres {

// A double quote, the name with each double quote doubled, a double quote.
std::string quote_pg_ident(std::string_view name);

// The filter operators of the data browser, in the order offered.
std::vector<std::string> pg_filter_operators();

class PostgresDriver final : public core::DatabaseDriver, public core::TableRowStream, public core::SchemaNameSource {
 public:
  PostgresDriver(std::shared_ptr<PgPool> pool, bool read_only);
  ~PostgresDriver() override;

  const std::shared_ptr<PgPool>& pool() const noexcept { return pool_; }
  bool read_only() const noexcept { return read_only_; }

  core::DatabaseType database_type() const override;
  core::DbResult<void> test_connection() const override;
  // Closes the pool: waits until every lent connection (pinned sessions'
  // included) has come back.
  core::DbResult<void> disconnect() const override;
  core::DbResult<std::vector<std::string>> list_schemas() const override;
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view schema) const override;
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view schema, std::string_view table) const override;
  core::DbResult<std::vector<core::Constraint>> get_constraints(std::string_view schema,
                                                                std::string_view table) const override;
  core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view schema,
                                                                 std::string_view table) const override;
  core::DbResult<std::vector<core::Index>> get_indexes(std::string_view schema, std::string_view table) const override;
  // Runs the text on a pooled connection (inside "BEGIN READ ONLY" for a
  // read-only driver). A lost connection is closed; the text runs once more
  // on another only when it cannot have been applied.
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
  core::DbResult<void> stream_rows(std::string_view schema, std::string_view table, std::uint32_t max_rows,
                                   std::uint32_t page_rows, const core::RowPageSink& sink) const override;
  core::DbResult<void> insert_row(std::string_view schema, std::string_view table,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> update_row(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> delete_row(std::string_view schema, std::string_view table,
                                  const core::PrimaryKey& key) const override;
  core::DbResult<std::uint64_t> update_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key,
                                               const core::json::JsonObject& values) const override;
  core::DbResult<std::uint64_t> delete_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key) const override;
  core::DbResult<core::RowIdentity> row_identity(std::string_view schema, std::string_view table) const override;
  core::DbResult<std::vector<std::string>> list_databases() const override;
  core::DbResult<core::TableBatch<core::Column>> get_columns_batch(std::string_view schema,
                                                                   std::span<const std::string> tables) const override;
  core::DbResult<core::TableBatch<core::ForeignKey>> get_foreign_keys_batch(
      std::string_view schema, std::span<const std::string> tables) const override;
  core::DbResult<core::TableBatch<std::string>> get_column_names(std::string_view schema) const override;
  core::DbResult<core::TableBatch<core::Index>> get_indexes_batch(std::string_view schema,
                                                                  std::span<const std::string> tables) const override;
  core::DbResult<void> create_table(std::string_view schema, std::string_view table,
                                    std::span<const core::ColumnDefinition> columns) const override;
  // Runs schema_context_sql on one pooled connection; only that server
  // session sees the new search path.
  core::DbResult<void> set_schema(std::string_view schema) const override;
  // "SET search_path TO " and the quoted name; always present.
  std::optional<std::string> schema_context_sql(std::string_view schema) const override;
  core::DbResult<std::optional<std::string>> get_view_definition(std::string_view schema,
                                                                 std::string_view view) const override;
  core::DbResult<std::string> get_table_ddl(std::string_view schema, std::string_view table) const override;
  core::DatabaseMetadata database_metadata() const override;
  core::DbResult<void> write_table_transaction(std::string_view schema, std::string_view table,
                                               const core::TableWork& work) const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override;
  core::SqlLexicalRules sql_lexical_rules() const override;

  // The statement that makes a schema current: "SET search_path TO " and the quoted name.
  static std::string schema_context_statement(std::string_view schema);

 private:
  std::shared_ptr<PgPool> pool_;
  bool read_only_;
};

}  // namespace zevrindb::driver_postgres
