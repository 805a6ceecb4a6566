#pragma once

// Counts the catalogue calls the AI engine makes on a real driver, so a test
// can tell a cached schema context from a rebuilt one; a batch can be made to
// fail. Everything else is the inert base.

#include <atomic>
#include <memory>
#include <optional>

#include "inert_driver.hpp"

namespace zevrindb::ops::ai::testing {

class CountingDriver final : public sdk::testing::InertDriver {
 public:
  explicit CountingDriver(std::shared_ptr<const core::DatabaseDriver> inner) : inner_(std::move(inner)) {}

  std::size_t calls() const { return calls_.load(); }
  // Makes the next index batches fail with this Query error.
  void fail_index_batches(std::string message) { index_failure_ = std::move(message); }

  core::DatabaseType database_type() const override { return inner_->database_type(); }
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view schema) const override {
    ++calls_;
    return inner_->list_tables(schema);
  }
  core::DbResult<core::TableBatch<core::Column>> get_columns_batch(std::string_view schema,
                                                                   std::span<const std::string> tables) const override {
    ++calls_;
    return inner_->get_columns_batch(schema, tables);
  }
  core::DbResult<core::TableBatch<core::ForeignKey>> get_foreign_keys_batch(
      std::string_view schema, std::span<const std::string> tables) const override {
    ++calls_;
    return inner_->get_foreign_keys_batch(schema, tables);
  }
  core::DbResult<core::TableBatch<core::Index>> get_indexes_batch(std::string_view schema,
                                                                  std::span<const std::string> tables) const override {
    ++calls_;
    if (index_failure_) return std::unexpected(core::ZevrinDbError(core::errors::Query{*index_failure_}));
    return inner_->get_indexes_batch(schema, tables);
  }
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override {
    return inner_->execute_with_max_rows(sql, max_rows);
  }
  std::string_view default_schema() const override { return inner_->default_schema(); }

 private:
  std::shared_ptr<const core::DatabaseDriver> inner_;
  mutable std::atomic<std::size_t> calls_{0};
  std::optional<std::string> index_failure_;
};

}  // namespace zevrindb::ops::ai::testing
