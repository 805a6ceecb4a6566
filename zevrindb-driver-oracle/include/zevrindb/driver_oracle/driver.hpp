#pragma once

// The Oracle driver in thick mode: one Instant Client session shared by the
// driver, its pinned sessions and its cancel handles. Every client call
// blocks, under a reader-writer lock that only disconnect takes exclusively.

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_oracle/oci/client.hpp"

namespace zevrindb::driver_oracle {

// The client session behind its lock. `broken` marks a lock whose exclusive
// holder ended abnormally; the session is not used again then.
struct ThickConnection {
  std::shared_mutex lock;
  std::unique_ptr<oci::Connection> conn;
  std::atomic<bool> broken{false};

  explicit ThickConnection(std::unique_ptr<oci::Connection> c) : conn(std::move(c)) {}
};

class OracleDriver final : public core::DatabaseDriver {
 public:
  // Takes a logged-on session and its current schema (upper case).
  OracleDriver(std::unique_ptr<oci::Connection> conn, std::string current_schema);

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
  std::optional<std::string_view> driver_variant() const override;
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
  core::DbResult<void> create_table(std::string_view schema, std::string_view table,
                                    std::span<const core::ColumnDefinition> columns) const override;
  core::DatabaseMetadata database_metadata() const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override;
  core::SqlLexicalRules sql_lexical_rules() const override;

 private:
  std::string current_schema_;
  std::shared_ptr<ThickConnection> conn_;
  mutable std::atomic<bool> lost_{false};
};

}  // namespace zevrindb::driver_oracle
