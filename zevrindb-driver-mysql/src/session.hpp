#pragma once

// A pinned session: one pooled connection held for the session's life, and
// the handle that stops its running statement with KILL QUERY from another
// pooled connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "pool_handle.hpp"
#include "zevrindb/core/traits/connection_check.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::driver_mysql {

namespace detail {
// Whether the session's statement is running; a cancel holds the lock while
// it sends its KILL, so the statement cannot end and the next one start
// under it.
struct RunningStatement {
  std::mutex mutex;
  bool running = false;
};
}  // namespace detail

class MysqlSession final : public core::DbSession, public core::ConnectionCheck {
 public:
  MysqlSession(std::shared_ptr<const detail::PoolHandle> pool, detail::Lease connection, std::uint64_t connection_id,
               bool read_only);
  // Closes the pinned connection rather than lending it on: whatever the
  // session changed (schema, variables, temporary tables) stays with it.
  ~MysqlSession() override;

  const core::ConnectionCheck* connection_check() const noexcept override { return this; }

  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  core::DbResult<core::ExecutionResult> execute_with_limits(
      std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const override;
  std::unique_ptr<core::CancelHandle> cancel_handle() const override;
  void mark_poisoned() const override;
  bool is_alive() const override;
  bool check_connection() const override;
  std::optional<bool> check_without_asking() const override;

  std::uint64_t connection_id() const noexcept { return connection_id_; }

 private:
  std::uint64_t connection_id_;
  std::shared_ptr<const detail::PoolHandle> pool_;
  mutable detail::Lease connection_;
  mutable std::atomic<bool> poisoned_{false};
  // Written by statements, read by the check before the next: one at a time.
  mutable std::chrono::steady_clock::time_point rested_since_ = std::chrono::steady_clock::now();
  bool read_only_;
  std::shared_ptr<detail::RunningStatement> running_;
  core::CancelGate gate_;
};

class MysqlCancelHandle final : public core::CancelHandle {
 public:
  MysqlCancelHandle(std::shared_ptr<const detail::PoolHandle> pool, std::uint64_t connection_id,
                    core::CancelGate::Pass pass, std::shared_ptr<detail::RunningStatement> running);

  // "KILL QUERY {id}" while the session's own statement runs; otherwise, and
  // after the session is gone, nothing. The outcome is not reported.
  void cancel() const override;

 private:
  std::shared_ptr<const detail::PoolHandle> pool_;
  std::uint64_t connection_id_;
  core::CancelGate::Pass pass_;
  std::shared_ptr<detail::RunningStatement> running_;
};

}  // namespace zevrindb::driver_mysql
