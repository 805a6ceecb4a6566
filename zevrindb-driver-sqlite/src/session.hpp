#pragma once

// A pinned session. SQLite's sessions own no connection: their statements
// take the pool's one connection like every other statement of the driver.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "connection_pool.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/core/traits/inline_statements.hpp"

namespace zevrindb::driver_sqlite {

// Which connection a session's statement is running on, if any. A cancel
// reaches that connection only while the statement runs: a cancel sent
// between statements is dropped, and never stops a later statement, the
// driver's own statements or another session's.
class SessionCancel {
 public:
  void cancel();
  // Called with the connection held, around the session's statement.
  void begin(SqliteConnection& conn);
  void end();

 private:
  std::mutex mutex_;
  SqliteConnection* running_ = nullptr;
};

class SqliteSession final : public core::DbSession, public core::InlineStatements {
 public:
  explicit SqliteSession(std::shared_ptr<ConnectionPool> pool)
      : pool_(std::move(pool)), cancel_(std::make_shared<SessionCancel>()) {}

  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  core::DbResult<core::ExecutionResult> execute_with_limits(
      std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const override;
  // A single read of a short text, when the connection is free now and the
  // read ends within the inline budget.
  std::optional<core::DbResult<core::ExecutionResult>> execute_inline(
      std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const override;
  std::unique_ptr<core::CancelHandle> cancel_handle() const override;
  // The session goes on running statements; acting on the mark is the caller's business.
  void mark_poisoned() const override;
  bool is_alive() const override;

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<SessionCancel> cancel_;
  mutable std::atomic<bool> poisoned_{false};
};

}  // namespace zevrindb::driver_sqlite
