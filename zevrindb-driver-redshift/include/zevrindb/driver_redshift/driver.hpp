#pragma once

// The Redshift DatabaseDriver: a pool of libpq connections to one cluster and
// the current schema that driver-level statements run under.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_postgres/pg_pool.hpp"
#include "zevrindb/driver_postgres/statement.hpp"

namespace zevrindb::driver_redshift {

using driver_postgres::PgConnection;
using driver_postgres::PgPool;

namespace driver {

// The keyword test: without leading white space and upper-cased, the text
// starts with SELECT, WITH, SHOW, EXPLAIN, TABLE or VALUES.
bool is_query_statement(std::string_view sql);

// Runs `sql` on the connection, choosing the path by `classify` (the caller's
// text without the driver's prefix): rows over the simple protocol, or the
// summed affected count of every statement of the text, also over the simple
// protocol. Values convert by Redshift's rules.
driver_postgres::driver::StatementResult try_execute_on_conn(PgConnection& conn, std::string_view sql,
                                                             std::string_view classify, std::uint32_t max_rows);

// The short version text: from the first "Redshift", its first two words;
// without "Redshift", the text before the first " on ".
std::string short_server_version(std::string_view version);

}  // namespace driver

class RedshiftDriver final : public core::DatabaseDriver {
 public:
  explicit RedshiftDriver(std::shared_ptr<PgPool> pool);
  ~RedshiftDriver() override;

  const std::shared_ptr<PgPool>& pool() const noexcept { return pool_; }

  // "SET search_path TO " and the quoted current schema, "; " and the text;
  // the text alone while no schema is set.
  std::string prefix_with_set_search_path(std::string_view sql) const;

  core::DatabaseType database_type() const override;
  // "SELECT 1"; a failure is a Connection error with the client's full text.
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
  // Runs the prefixed text on a pooled connection. A lost connection is
  // closed; the text runs once more on another only when it was never sent.
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  std::optional<std::string> server_version() const override;
  core::DbResult<std::unique_ptr<core::DbSession>> open_session() const override;
  core::DbResult<core::QueryResult> get_rows(std::string_view schema, std::string_view table,
                                             const core::RowQueryOptions& options) const override;
  core::DbResult<std::uint64_t> count_rows(std::string_view schema, std::string_view table,
                                           std::span<const core::Filter> filters) const override;
  core::DbResult<void> insert_row(std::string_view schema, std::string_view table,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> update_row(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> delete_row(std::string_view schema, std::string_view table,
                                  const core::PrimaryKey& key) const override;
  // Redshift does not enforce its keys: a key may name more rows than one.
  core::DbResult<std::uint64_t> update_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key,
                                               const core::json::JsonObject& values) const override;
  core::DbResult<std::uint64_t> delete_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key) const override;
  core::DbResult<std::vector<std::string>> list_databases() const override;
  core::DbResult<core::TableBatch<core::ForeignKey>> get_foreign_keys_batch(
      std::string_view schema, std::span<const std::string> tables) const override;
  core::DbResult<std::optional<std::string>> get_view_definition(std::string_view schema,
                                                                 std::string_view view) const override;
  core::DbResult<std::string> get_table_ddl(std::string_view schema, std::string_view table) const override;
  core::DbResult<void> create_table(std::string_view schema, std::string_view table,
                                    std::span<const core::ColumnDefinition> columns) const override;
  // Stores the name for later driver-level statements; sends nothing.
  core::DbResult<void> set_schema(std::string_view schema) const override;
  std::optional<std::string> schema_context_sql(std::string_view schema) const override;
  core::DatabaseMetadata database_metadata() const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override;
  core::SqlLexicalRules sql_lexical_rules() const override;

 private:
  std::shared_ptr<PgPool> pool_;
  mutable std::shared_mutex schema_mutex_;
  mutable std::optional<std::string> current_schema_;
};

}  // namespace zevrindb::driver_redshift
