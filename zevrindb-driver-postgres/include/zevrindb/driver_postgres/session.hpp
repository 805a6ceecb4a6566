#pragma once

// A pinned server session of the PostgreSQL driver and its cancel handle.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "zevrindb/core/traits/connection_check.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_postgres/pg_pool.hpp"

namespace zevrindb::driver_postgres {

namespace detail {
// What a cancel handle may reach: the pinned connection while one of the
// session's statements runs on it (or waits for the previous one's answer to
// be read to its end).
struct CancelTarget {
  std::mutex mutex;
  const PgConnection* conn = nullptr;
  bool running = false;
  bool cancelled = false;  // a cancel reached the current statement
};
}  // namespace detail

// Cancels the statement running on its session through libpq's cancel
// request, which names that session's backend; does nothing while no
// statement of the session runs, and nothing once the session is gone.
class PgCancelHandle final : public core::CancelHandle {
 public:
  PgCancelHandle(core::CancelGate::Pass pass, std::shared_ptr<detail::CancelTarget> target,
                 std::int32_t backend_pid);
  void cancel() const override;
  std::int32_t backend_pid() const noexcept { return backend_pid_; }

 private:
  core::CancelGate::Pass pass_;
  std::shared_ptr<detail::CancelTarget> target_;
  std::int32_t backend_pid_;
};

// One pooled connection held for the session's whole life. Statements run
// one at a time (inside "BEGIN READ ONLY" each, for a read-only driver). A
// statement that finds the connection dead poisons the session. Dropping the
// session closes the connection instead of returning it to the pool, so no
// transaction, role, search path or temporary table of the session reaches
// the driver's other work.
class PostgresSession final : public core::DbSession, public core::ConnectionCheck {
 public:
  static core::DbResult<std::unique_ptr<PostgresSession>> open(std::shared_ptr<PgPool> pool, bool read_only);
  ~PostgresSession() override;
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;

  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  std::unique_ptr<core::CancelHandle> cancel_handle() const override;
  void mark_poisoned() const override;
  bool is_alive() const override;
  bool check_connection() const override;

  std::int32_t backend_pid() const noexcept { return backend_pid_; }

 private:
  PostgresSession(std::shared_ptr<PgPool> pool, PgPool::Lease conn, bool read_only);

  std::shared_ptr<PgPool> pool_;
  mutable PgPool::Lease conn_;
  std::int32_t backend_pid_;
  mutable std::atomic<bool> poisoned_{false};
  bool read_only_;
  mutable std::mutex run_mutex_;
  // Reads the rest of an answer cut at the row cap; joined before the next statement.
  mutable std::thread drain_;
  mutable PgConnection::Clock::time_point rested_since_ = PgConnection::Clock::now();
  std::shared_ptr<detail::CancelTarget> cancel_target_;
  core::CancelGate gate_;
};

}  // namespace zevrindb::driver_postgres
