#pragma once

// An open MongoDB connection: a libmongoc client pool, the configured database
// and the current one. Every operation pops a client for its own use and
// blocks on libmongoc; the engine calls it on its blocking pool.

#include <memory>
#include <string>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_mongodb/client.hpp"

namespace zevrindb::driver_mongodb {

class MongoDbDriver final : public core::DatabaseDriver {
 public:
  MongoDbDriver(std::shared_ptr<const ClientPool> pool, std::string database);

  // The current database, copied under the read lock.
  std::string active_db() const { return current_->get(); }
  const std::string& configured_database() const noexcept { return database_; }

  core::DatabaseType database_type() const override;
  core::DbResult<void> test_connection() const override;
  core::DbResult<void> disconnect() const override;
  std::optional<std::string> server_version() const override;
  core::DbResult<std::unique_ptr<core::DbSession>> open_session() const override;

  core::DbResult<std::vector<std::string>> list_schemas() const override;
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view schema) const override;
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view schema, std::string_view table) const override;
  core::DbResult<std::vector<core::Constraint>> get_constraints(std::string_view schema,
                                                                std::string_view table) const override;
  core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view schema,
                                                                 std::string_view table) const override;
  core::DbResult<std::vector<core::Index>> get_indexes(std::string_view schema, std::string_view table) const override;
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view statement,
                                                              std::uint32_t max_rows) const override;
  core::DbResult<core::ExecutionResult> execute_with_limits(
      std::string_view statement, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const override;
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
  core::DbResult<void> set_schema(std::string_view schema) const override;

  core::DbParadigm db_paradigm() const override;
  std::string_view native_query_language() const override;
  std::string_view query_template() const override;
  core::DatabaseMetadata database_metadata() const override;
  std::optional<std::string> display_database() const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override;
  std::string apply_limit(std::string_view statement, std::uint32_t limit) const override;
  std::optional<core::DocumentCommand> document_command(std::string_view statement) const override;

 private:
  // The argument, or the current database when it is empty.
  std::string resolve(std::string_view database) const;

  std::shared_ptr<const ClientPool> pool_;
  std::string database_;
  std::shared_ptr<CurrentDatabase> current_;
};

// A pinned session: no server connection of its own, the driver's pool and
// current database shared.
class MongoDbSession final : public core::DbSession {
 public:
  MongoDbSession(std::shared_ptr<const ClientPool> pool, std::string database,
                 std::shared_ptr<CurrentDatabase> current);

  // The current database it shares with its driver.
  std::string active_db() const { return current_->get(); }

  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view statement,
                                                              std::uint32_t max_rows) const override;
  core::DbResult<core::ExecutionResult> execute_with_limits(
      std::string_view statement, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const override;
  bool is_alive() const override;

 private:
  std::shared_ptr<const ClientPool> pool_;
  std::string database_;
  std::shared_ptr<CurrentDatabase> current_;
};

}  // namespace zevrindb::driver_mongodb
