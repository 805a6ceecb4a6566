#pragma once

// A driver over a real one that passes on the catalogue reads of the graph
// and autocomplete and a table's description, and can be made to misbehave:
// one table's column listing fails, its index listing fails, the foreign-key
// batch fails, or the column batch waits until the test lets it go.
// Sessions over it are registered with the engine's test seam under a real
// session manager record.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "inert_driver.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::server::testing {

class CatalogueWrapper final : public sdk::testing::InertDriver {
 public:
  explicit CatalogueWrapper(std::shared_ptr<const core::DatabaseDriver> inner) : inner_(std::move(inner)) {}

  std::string failing_columns;   // this table's column listing fails
  bool failing_listing = false;  // list_tables fails
  bool failing_foreign_keys = false;
  bool hold_columns = false;     // the column batch waits for release()
  bool failing_indexes = false;  // a table's index listing fails

  // Whether the held column batch was entered within 20 s.
  bool wait_until_held() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return entered_; });
  }
  void release() const {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  core::DatabaseType database_type() const override { return inner_->database_type(); }
  std::string_view default_schema() const override { return inner_->default_schema(); }
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override {
    return inner_->execute_with_max_rows(sql, max_rows);
  }
  bool supports_session_pinning() const override { return false; }
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view schema) const override {
    {
      std::lock_guard lock(mutex_);
      listed_.emplace_back(schema);
    }
    if (failing_listing) return std::unexpected(core::ZevrinDbError::query("tables unreadable"));
    return inner_->list_tables(schema);
  }
  // The schemas list_tables was asked for, in order.
  std::vector<std::string> listed() const {
    std::lock_guard lock(mutex_);
    return listed_;
  }
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view schema,
                                                        std::string_view table) const override {
    if (table == failing_columns) return std::unexpected(core::ZevrinDbError::query("columns unreadable"));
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
    if (failing_indexes) return std::unexpected(core::ZevrinDbError::query("indexes unreadable"));
    return inner_->get_indexes(schema, table);
  }
  core::DbResult<core::TableBatch<core::Column>> get_columns_batch(std::string_view schema,
                                                                   std::span<const std::string> tables) const override {
    if (hold_columns) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    // A batch ends at its first failing table, as the drivers' batches do.
    for (const std::string& table : tables) {
      if (table == failing_columns) return std::unexpected(core::ZevrinDbError::query("columns unreadable"));
    }
    return inner_->get_columns_batch(schema, tables);
  }
  core::DbResult<core::TableBatch<core::ForeignKey>> get_foreign_keys_batch(
      std::string_view schema, std::span<const std::string> tables) const override {
    if (failing_foreign_keys) return std::unexpected(core::ZevrinDbError::query("foreign keys unreadable"));
    return inner_->get_foreign_keys_batch(schema, tables);
  }

 private:
  std::shared_ptr<const core::DatabaseDriver> inner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool entered_ = false;
  mutable bool released_ = false;
  mutable std::vector<std::string> listed_;
};

}  // namespace zevrindb::server::testing
