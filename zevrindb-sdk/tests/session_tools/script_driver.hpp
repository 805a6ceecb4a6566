#pragma once

// A driver for the cases a real server cannot be made to show on demand:
// a pinned session that is busy, a schema statement that fails once or
// hangs. Every statement a session runs is written to the shared log as
// "<session number>: <text>". Statements:
//   "SELECT 'hold'" blocks until `release_held` (or a cancel)
//   "SCHEMA fail…" fails while `schema_failures` is above 0 (counting down)
//   "SCHEMA slow…" blocks until cancelled while `slow_statements` is above 0
//                  (counting down)
//   anything else: one row whose single cell is the session's number.
// Without pinning, statements run on the driver as session 0.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/inert_driver.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::sdk::session_tools_testing {

class ScriptLog {
 public:
  void add(std::string line);
  std::vector<std::string> lines() const;
  // Waits up to a few seconds for a line that starts with `prefix`.
  bool wait_for(std::string_view prefix) const;

  void release_held();
  // False when cancelled first.
  bool block(const std::atomic<bool>& cancelled, bool until_cancel_only);
  void wake_all();

  std::atomic<int> schema_failures{0};
  std::atomic<int> slow_statements{0};
  std::atomic<bool> refuse_schema{false};  // the driver's own set_schema fails
  std::atomic<bool> pinning{true};

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool released_ = false;
  int next_session_ = 0;

  friend class ScriptDriver;
};

class ScriptDriver final : public sdk::testing::InertDriver {
 public:
  explicit ScriptDriver(std::shared_ptr<ScriptLog> log, std::string name = "a")
      : log_(std::move(log)), name_(std::move(name)) {}

  core::DbResult<std::unique_ptr<core::DbSession>> open_session() const override;
  bool supports_session_pinning() const override { return log_->pinning.load(); }
  core::DbResult<void> set_schema(std::string_view schema) const override;
  std::optional<std::string> schema_context_sql(std::string_view schema) const override;
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  core::DbResult<std::vector<std::string>> list_databases() const override;

  core::DatabaseType database_type() const override { return core::DatabaseType::Postgres; }
  std::string_view default_schema() const override { return "public"; }
  std::string apply_limit(std::string_view sql, std::uint32_t) const override { return std::string(sql); }

 private:
  std::shared_ptr<ScriptLog> log_;
  std::string name_;  // written before the session number: "a1: ..."
};

// The number in a script statement's one cell.
std::int64_t cell_number(const core::ExecutionResult& result);

}  // namespace zevrindb::sdk::session_tools_testing
