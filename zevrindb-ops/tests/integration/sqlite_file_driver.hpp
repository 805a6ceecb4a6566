#pragma once

// A small driver over the sqlite3 C API on a real database file, standing in
// for the SQLite driver in the pipeline's tests and benchmark: statements on
// the driver's own connection or on pinned sessions (each its own
// connection to the file), cancellation through sqlite3_interrupt, and the
// interface's default row limit. Every other operation refuses.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "zevrindb/core/traits/driver.hpp"

struct sqlite3;

namespace zevrindb::ops::query::testing {

class SqliteFileSession;

class SqliteFileDriver final : public core::DatabaseDriver {
 public:
  // `applies_limits` false: apply_limit gives every text back unchanged.
  explicit SqliteFileDriver(std::filesystem::path path, bool applies_limits = true);
  ~SqliteFileDriver() override;

  // Stops what runs on the driver's own connection (to end an abandoned call).
  void interrupt() const;
  std::shared_ptr<SqliteFileSession> open_file_session() const;

  core::DatabaseType database_type() const override { return core::DatabaseType::Sqlite; }
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  core::DbResult<std::unique_ptr<core::DbSession>> open_session() const override;
  std::string apply_limit(std::string_view sql, std::uint32_t limit) const override;
  core::SqlLexicalRules sql_lexical_rules() const override { return core::kSqliteLexicalRules; }
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override { return "main"; }
  core::DatabaseMetadata database_metadata() const override;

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

 private:
  std::filesystem::path path_;
  bool applies_limits_;
  sqlite3* db_ = nullptr;
  mutable std::mutex mutex_;
};

class SqliteFileSession final : public core::DbSession {
 public:
  explicit SqliteFileSession(const std::filesystem::path& path);
  ~SqliteFileSession() override;

  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  std::unique_ptr<core::CancelHandle> cancel_handle() const override;
  void mark_poisoned() const override;
  bool is_alive() const override;

 private:
  sqlite3* db_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::atomic<bool> poisoned_ = false;  // set while a statement may still hold mutex_
  core::CancelGate gate_;
};

}  // namespace zevrindb::ops::query::testing
