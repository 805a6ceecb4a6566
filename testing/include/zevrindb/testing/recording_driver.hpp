#pragma once

// A driver that stands for another kind over a real driver: it reports the
// kind it was given, passes every call on to the driver inside, and records
// the text of every statement it passes on. For kinds whose server cannot run
// here (Redshift over PostgreSQL) and for checking that nothing was sent.
// A script may answer statements in place of the inner driver (a server
// kind's system views that cannot run here).
// Header-only; the test program links zevrindb_core.

#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::testing {

class RecordingDriver final : public core::DatabaseDriver {
 public:
  RecordingDriver(std::shared_ptr<const core::DatabaseDriver> inner, core::DatabaseType kind)
      : inner_(std::move(inner)), kind_(kind) {}

  // Answers a statement, or none to pass it on.
  using Script = std::function<std::optional<core::DbResult<core::ExecutionResult>>(std::string_view sql)>;
  void script(Script answer) {
    std::lock_guard lock(mutex_);
    script_ = std::move(answer);
  }

  std::vector<std::string> statements() const {
    std::lock_guard lock(mutex_);
    return statements_;
  }

  core::DatabaseType database_type() const override { return kind_; }
  core::DbResult<void> test_connection() const override { return inner_->test_connection(); }
  core::DbResult<void> disconnect() const override { return inner_->disconnect(); }
  core::DbResult<std::vector<std::string>> list_schemas() const override { return inner_->list_schemas(); }
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view schema) const override {
    return inner_->list_tables(schema);
  }
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view schema,
                                                        std::string_view table) const override {
    return inner_->get_columns(schema, table);
  }
  core::DbResult<std::vector<core::Constraint>> get_constraints(std::string_view schema,
                                                                std::string_view table) const override {
    return inner_->get_constraints(schema, table);
  }
  core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view schema,
                                                                 std::string_view table) const override {
    return inner_->get_foreign_keys(schema, table);
  }
  core::DbResult<std::vector<core::Index>> get_indexes(std::string_view schema, std::string_view table) const override {
    return inner_->get_indexes(schema, table);
  }
  core::DbResult<core::ExecutionResult> execute(std::string_view sql) const override {
    if (auto answer = record(sql)) return std::move(*answer);
    return inner_->execute(sql);
  }
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override {
    if (auto answer = record(sql)) return std::move(*answer);
    return inner_->execute_with_max_rows(sql, max_rows);
  }
  core::DbResult<core::ExecutionResult> execute_with_limits(std::string_view sql, std::uint32_t max_rows,
                                                            std::optional<std::uint64_t> max_bytes) const override {
    if (auto answer = record(sql)) return std::move(*answer);
    return inner_->execute_with_limits(sql, max_rows, max_bytes);
  }
  // Statements on a pinned session would pass unrecorded.
  bool supports_session_pinning() const override { return false; }
  core::DbResult<core::QueryResult> get_rows(std::string_view schema, std::string_view table,
                                             const core::RowQueryOptions& options) const override {
    return inner_->get_rows(schema, table, options);
  }
  core::DbResult<std::uint64_t> count_rows(std::string_view schema, std::string_view table,
                                           std::span<const core::Filter> filters) const override {
    return inner_->count_rows(schema, table, filters);
  }
  core::DbResult<void> insert_row(std::string_view schema, std::string_view table,
                                  const core::json::JsonObject& values) const override {
    return inner_->insert_row(schema, table, values);
  }
  core::DbResult<void> update_row(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                  const core::json::JsonObject& values) const override {
    return inner_->update_row(schema, table, key, values);
  }
  core::DbResult<void> delete_row(std::string_view schema, std::string_view table,
                                  const core::PrimaryKey& key) const override {
    return inner_->delete_row(schema, table, key);
  }
  core::DbResult<std::uint64_t> update_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key,
                                               const core::json::JsonObject& values) const override {
    return inner_->update_one_row(schema, table, key, values);
  }
  core::DbResult<std::uint64_t> delete_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key) const override {
    return inner_->delete_one_row(schema, table, key);
  }
  core::DbResult<core::RowIdentity> row_identity(std::string_view schema, std::string_view table) const override {
    return inner_->row_identity(schema, table);
  }
  core::DbResult<void> create_table(std::string_view schema, std::string_view table,
                                    std::span<const core::ColumnDefinition> columns) const override {
    return inner_->create_table(schema, table, columns);
  }
  core::DatabaseMetadata database_metadata() const override { return inner_->database_metadata(); }
  std::string quote_identifier(std::string_view identifier) const override {
    return inner_->quote_identifier(identifier);
  }
  std::string_view default_schema() const override { return inner_->default_schema(); }

 private:
  std::optional<core::DbResult<core::ExecutionResult>> record(std::string_view sql) const {
    Script answer;
    {
      std::lock_guard lock(mutex_);
      statements_.emplace_back(sql);
      answer = script_;
    }
    if (!answer) return std::nullopt;
    return answer(sql);
  }

  std::shared_ptr<const core::DatabaseDriver> inner_;
  core::DatabaseType kind_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> statements_;
  Script script_;
};

}  // namespace zevrindb::testing
