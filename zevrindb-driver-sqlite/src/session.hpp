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

// Ties each cancel to one call of the session: a handle stands for the call
// under way when it was taken, else for the next call to come (the engine
// takes it just before submitting). A cancel stops that call whether it
// already steps, waits for the connection or has yet to come, and never a
// later call, the driver's own statements or another session's.
class SessionCancel {
 public:
  std::uint64_t ticket();
  void cancel(std::uint64_t call);
  // Around each call, from its entry to its return.
  void enter();
  void leave();
  // Called with the connection held, while the call uses it.
  void attach(SqliteConnection& conn);
  void detach();

 private:
  std::mutex mutex_;
  std::uint64_t calls_ = 0;
  bool under_way_ = false;
  SqliteConnection* running_ = nullptr;
  // The latest call cancelled; 0 for none.
  std::uint64_t cancelled_ = 0;
};

class SqliteSession final : public core::DbSession, public core::InlineStatements {
 public:
  explicit SqliteSession(std::shared_ptr<ConnectionPool> pool)
      : pool_(std::move(pool)), cancel_(std::make_shared<SessionCancel>()) {}

  const core::InlineStatements* inline_statements() const noexcept override { return this; }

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
