#pragma once

// A driver factory for any database kind whose drivers connect nowhere: they
// pass their test, record how often they were closed, and can be told to fail
// their close. Stands in for servers that cannot run here (SQL Server) and
// for tests about the engine's bookkeeping rather than a server's.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/inert_driver.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"

namespace zevrindb::sdk::teardown_tests {

// Shared by the factory and every driver it made.
struct DriverLog {
  std::atomic<int> created{0};
  std::atomic<int> closed{0};
  std::atomic<bool> fail_close{false};
  mutable std::mutex mutex;
  std::vector<std::string> closed_databases;  // the database of each closed driver, in order

  std::vector<std::string> closed_list() const {
    std::lock_guard lock(mutex);
    return closed_databases;
  }
};

class RecordingDriver final : public sdk::testing::InertDriver {
 public:
  RecordingDriver(core::DatabaseType kind, std::string database, std::shared_ptr<DriverLog> log)
      : kind_(kind), database_(std::move(database)), log_(std::move(log)) {}

  const std::string& database() const noexcept { return database_; }

  core::DatabaseType database_type() const override { return kind_; }
  core::DbResult<void> disconnect() const override {
    log_->closed.fetch_add(1);
    {
      std::lock_guard lock(log_->mutex);
      log_->closed_databases.push_back(database_);
    }
    if (log_->fail_close.load()) return std::unexpected(core::ZevrinDbError::connection("scripted close failure"));
    return {};
  }
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view, std::uint32_t) const override {
    return std::unexpected(core::ZevrinDbError::not_supported("statements on a recording driver"));
  }
  core::DbResult<core::QueryResult> get_rows(std::string_view, std::string_view,
                                             const core::RowQueryOptions&) const override {
    return std::unexpected(core::ZevrinDbError::not_supported("rows on a recording driver"));
  }
  std::string_view default_schema() const override { return "dbo"; }

 private:
  core::DatabaseType kind_;
  std::string database_;
  std::shared_ptr<DriverLog> log_;
};

class RecordingFactory final : public core::DriverFactory {
 public:
  RecordingFactory(core::DatabaseType kind, std::shared_ptr<DriverLog> log) : kind_(kind), log_(std::move(log)) {}

  core::DatabaseType database_type() const override { return kind_; }
  std::string_view display_name() const override { return "Recording"; }
  std::optional<std::uint16_t> default_port() const override { return 1433; }
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override {
    log_->created.fetch_add(1);
    return std::make_unique<RecordingDriver>(kind_, info.database, log_);
  }

 private:
  core::DatabaseType kind_;
  std::shared_ptr<DriverLog> log_;
};

}  // namespace zevrindb::sdk::teardown_tests
