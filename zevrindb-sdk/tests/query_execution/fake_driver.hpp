#pragma once

// A driver whose pinned sessions write what happens to them into a shared
// event list ("open#1", "exec#1 SELECT 1 rows=1", "cancel#1", "close#1"), for
// the order-sensitive cases of pinning that a real server cannot be made to
// show on demand (a failing open, a session that reports itself dead, a
// statement that hangs until cancelled). Statements:
//   holding "fail"   a Query error, like a syntax error
//   holding "block"  waits until cancelled or `release_blocked` is called
//   anything else: one row whose single cell is the session's number.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"

namespace zevrindb::sdk::testing {

// Shared by a driver, its sessions and the test.
class FakeBackend {
 public:
  void add(std::string event);
  std::vector<std::string> events() const;
  std::vector<std::string> take_events();

  // Statements now waiting in "block ...".
  int blocked() const;
  // Waits (up to a few seconds) until `count` statements are blocked.
  bool wait_blocked(int count) const;
  // Waits (up to a few seconds) until no statement is blocked.
  bool wait_unblocked() const;
  // Lets every blocked statement finish normally.
  void release_blocked();

  std::atomic<int> open_failures{0};  // the next N open_session calls fail
  // open_session waits for a server that never answers, as a real driver
  // does, until the call deadline (core::CallDeadline) and then fails.
  std::atomic<bool> open_stalls{false};
  std::atomic<bool> pinning{true};
  std::atomic<bool> with_cancel_handle{true};

 private:
  friend class FakeDriver;

 public:
  // Used by sessions: a cancel wakes blocked statements so they can look.
  void release_blocked_for_cancel();
  // False when the statement was cancelled.
  bool block_until_released(const std::atomic<bool>& cancelled);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  int blocked_ = 0;
  std::uint64_t release_round_ = 0;
  int next_session_ = 0;
};

class FakeSession final : public core::DbSession {
 public:
  FakeSession(std::shared_ptr<FakeBackend> backend, int number);
  ~FakeSession() override;

  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  std::unique_ptr<core::CancelHandle> cancel_handle() const override;
  void mark_poisoned() const override;
  bool is_alive() const override;

  int number() const noexcept { return number_; }
  void kill() const { alive_->store(false); }

 private:
  std::shared_ptr<FakeBackend> backend_;
  int number_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

class FakeDriver final : public core::DatabaseDriver {
 public:
  explicit FakeDriver(std::shared_ptr<FakeBackend> backend) : backend_(std::move(backend)) {}

  core::DbResult<std::unique_ptr<core::DbSession>> open_session() const override;
  bool supports_session_pinning() const override { return backend_->pinning.load(); }
  std::optional<std::string> schema_context_sql(std::string_view schema) const override;
  // Without pinning statements run here, as session number 0.
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;

  core::DatabaseType database_type() const override { return core::DatabaseType::Postgres; }
  core::DbResult<void> test_connection() const override { return {}; }
  core::DbResult<void> disconnect() const override { return {}; }
  core::DbResult<std::vector<std::string>> list_schemas() const override;
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view) const override;
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view, std::string_view) const override;
  core::DbResult<std::vector<core::Constraint>> get_constraints(std::string_view, std::string_view) const override;
  core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view, std::string_view) const override;
  core::DbResult<std::vector<core::Index>> get_indexes(std::string_view, std::string_view) const override;
  core::DbResult<core::QueryResult> get_rows(std::string_view, std::string_view,
                                             const core::RowQueryOptions&) const override;
  core::DbResult<std::uint64_t> count_rows(std::string_view, std::string_view,
                                           std::span<const core::Filter>) const override;
  core::DbResult<void> insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const override;
  core::DbResult<void> update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                  const core::json::JsonObject&) const override;
  core::DbResult<void> delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const override;
  core::DbResult<void> create_table(std::string_view, std::string_view,
                                    std::span<const core::ColumnDefinition>) const override;
  core::DatabaseMetadata database_metadata() const override { return {}; }
  std::string quote_identifier(std::string_view name) const override { return std::string(name); }
  std::string_view default_schema() const override { return "public"; }
  // No limit clause, so statements reach the session exactly as written.
  std::string apply_limit(std::string_view sql, std::uint32_t) const override { return std::string(sql); }

 private:
  std::shared_ptr<FakeBackend> backend_;
};

// Registered for PostgreSQL records: every connect gets a FakeDriver over the
// one backend.
class FakeDriverFactory final : public core::DriverFactory {
 public:
  explicit FakeDriverFactory(std::shared_ptr<FakeBackend> backend) : backend_(std::move(backend)) {}
  core::DatabaseType database_type() const override { return core::DatabaseType::Postgres; }
  std::string_view display_name() const override { return "PostgreSQL"; }
  std::optional<std::uint16_t> default_port() const override { return 5432; }
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo&) const override {
    return std::make_unique<FakeDriver>(backend_);
  }

 private:
  std::shared_ptr<FakeBackend> backend_;
};

// The number in a fake statement's one cell.
std::int64_t session_number(const core::ExecutionResult& result);

}  // namespace zevrindb::sdk::testing
