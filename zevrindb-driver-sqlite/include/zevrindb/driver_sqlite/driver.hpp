#pragma once

// The SQLite driver: one database file, or a private in-memory database,
// behind a pool of one connection. Every statement of the driver, of its
// catalogue and row operations and of its sessions runs on that connection,
// one at a time, in the order callers asked for it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::driver_sqlite {

// The pool's clocks. A ":memory:" database ignores the lifetime and idle
// limits: its data lives only as long as its one connection.
struct SqlitePoolSettings {
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  // Measures the two limits; none: the system clock.
  std::shared_ptr<core::Clock> clock;
};

struct SqliteOpenOptions {
  std::string path;  // ":memory:" for an in-memory database
  bool read_only = false;
  SqlitePoolSettings pool;
  bool create = true;  // a missing file is created (never when read_only)
};

// The database a connection names: `host` unless it is empty, ":memory:" or
// "localhost"; else `database` unless it is empty, "main" or ":memory:"; else
// ":memory:". Exact comparisons; no other field is read.
std::string database_path(const core::ConnectionInfo& info);

// The name shown for a database path: ":memory:" as it is, otherwise the
// path's last component (invalid UTF-8 replaced), or the whole path when it
// has none.
std::string display_name_of_path(std::string_view path);

class ConnectionPool;

class SqliteDriver final : public core::DatabaseDriver {
 public:
  // Opens the pool and its first connection, so a bad path fails here with
  // Connection "SQLite connection failed: {reason}" (always sanitised).
  static core::DbResult<std::unique_ptr<SqliteDriver>> open(const SqliteOpenOptions& options);

  SqliteDriver(std::string path, std::shared_ptr<ConnectionPool> pool);
  ~SqliteDriver() override;

  const std::string& path() const noexcept { return path_; }

  core::DatabaseType database_type() const override;
  // Runs SELECT 1; a failure is Connection with the library's full text.
  core::DbResult<void> test_connection() const override;
  // Closes the pool, waiting for the connection in use; every later
  // operation of the driver and its sessions fails.
  core::DbResult<void> disconnect() const override;

  // Catalogue. The schema argument is ignored: "main" is the one schema.
  core::DbResult<std::vector<std::string>> list_schemas() const override;
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view schema) const override;
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view schema, std::string_view table) const override;
  core::DbResult<std::vector<core::Constraint>> get_constraints(std::string_view schema,
                                                                std::string_view table) const override;
  core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view schema,
                                                                 std::string_view table) const override;
  core::DbResult<std::vector<core::Index>> get_indexes(std::string_view schema, std::string_view table) const override;
  core::DbResult<std::optional<std::string>> get_view_definition(std::string_view schema,
                                                                 std::string_view view) const override;
  core::DbResult<std::string> get_table_ddl(std::string_view schema, std::string_view table) const override;
  std::optional<std::string> server_version() const override;
  core::DatabaseMetadata database_metadata() const override;

  // Statements.
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  // Rows also stop once their compact JSON passes `max_result_bytes`, as at the row cap.
  core::DbResult<core::ExecutionResult> execute_with_limits(
      std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const override;
  core::DbResult<std::unique_ptr<core::DbSession>> open_session() const override;
  // Runs the script's statements in order, without a transaction: those
  // before a failing one stay applied.
  core::DbResult<void> seed_from_sql(std::string_view script) const override;

  // Data browser.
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
  // Refused while a transaction is open on the driver's connection.
  core::DbResult<void> write_table_transaction(std::string_view schema, std::string_view table,
                                               const core::TableWork& work) const override;
  // Update and delete need a Composite key and fail when no row matched it;
  // a schema other than "main" is no table of this database (NotFound).
  core::DbResult<void> update_row(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> delete_row(std::string_view schema, std::string_view table,
                                  const core::PrimaryKey& key) const override;
  core::DbResult<std::uint64_t> update_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key,
                                               const core::json::JsonObject& values) const override;
  core::DbResult<std::uint64_t> delete_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key) const override;
  // None for a schema other than "main".
  core::DbResult<core::RowIdentity> row_identity(std::string_view schema, std::string_view table) const override;
  core::DbResult<void> create_table(std::string_view schema, std::string_view table,
                                    std::span<const core::ColumnDefinition> columns) const override;

  // Dialect.
  std::optional<std::string> display_database() const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override;
  core::SqlLexicalRules sql_lexical_rules() const override;

 private:
  std::string path_;
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace zevrindb::driver_sqlite
