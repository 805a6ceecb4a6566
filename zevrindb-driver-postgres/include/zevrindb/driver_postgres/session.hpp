#pragma once

// A pinned server session of the PostgreSQL driver and its cancel handle.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "zevrindb/core/traits/awaited_statements.hpp"
#include "zevrindb/core/traits/connection_check.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_postgres/pg_pool.hpp"
#include "zevrindb/driver_postgres/statement.hpp"

namespace zevrindb::driver_postgres {

namespace driver {
class KeptWire;
}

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
  PgCancelHandle(core::CancelGate::Pass pass, std::shared_ptr<detail::CancelTarget> target, std::int32_t backend_pid);
  void cancel() const override;
  std::int32_t backend_pid() const noexcept { return backend_pid_; }

 private:
  core::CancelGate::Pass pass_;
  std::shared_ptr<detail::CancelTarget> target_;
  std::int32_t backend_pid_;
};

// A pinned server session over one pooled connection, held for the
// session's whole life; the life rules both drivers' sessions share.
// Statements run one at a time. A statement that finds the connection dead
// poisons the session. An answer cut at the row cap is read to its end before
// the next statement. Dropping the session closes the connection instead of
// returning it to the pool, so no transaction, role, search path or temporary
// table of the session reaches the driver's other work, and no cancel handle
// acts after that.
class PinnedPgSession : public core::DbSession, public core::ConnectionCheck {
 public:
  ~PinnedPgSession() override;
  PinnedPgSession(const PinnedPgSession&) = delete;
  PinnedPgSession& operator=(const PinnedPgSession&) = delete;

  const core::ConnectionCheck* connection_check() const noexcept override { return this; }

  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  core::DbResult<core::ExecutionResult> execute_with_limits(
      std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const override;
  void mark_poisoned() const override;
  bool is_alive() const override;
  bool check_connection() const override;
  std::optional<bool> check_without_asking() const override;

  std::int32_t backend_pid() const noexcept { return backend_pid_; }

 protected:
  PinnedPgSession(std::shared_ptr<PgPool> pool, PgPool::Lease conn);
  // Borrows the session's connection from the pool.
  static std::expected<PgPool::Lease, core::ZevrinDbError> borrow(PgPool& pool);

  // One statement on the pinned connection.
  virtual driver::StatementResult run(PgConnection& conn, std::string_view sql, std::uint32_t max_rows) const = 0;
  // With a byte budget for the rows; by default the budget is not used.
  virtual driver::StatementResult run_limited(PgConnection& conn, std::string_view sql, std::uint32_t max_rows,
                                              std::optional<std::uint64_t> /*max_result_bytes*/) const {
    return run(conn, sql, max_rows);
  }

  // The session's one statement at a time. Not a mutex: a statement waited
  // for in the reactor may end on another thread. Taken and given back
  // without a system call while nobody waits for it.
  class Permit {
   public:
    void acquire();
    bool try_acquire();
    void release();

   private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
  };
  class Slot {
   public:
    explicit Slot(Permit& permit) noexcept : permit_(&permit) {}
    Slot(Slot&& other) noexcept : permit_(std::exchange(other.permit_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (permit_ != nullptr) permit_->release();
    }

   private:
    Permit* permit_;
  };
  Slot take_slot() const;
  // None while a statement holds the session or the rest of a cut answer is
  // still to be read.
  std::optional<Slot> try_take_idle_slot() const;
  // Whether the cancel handle may reach the connection now.
  void mark_running(bool running) const;
  // What an ended statement leaves on the session (the slot still held): a
  // dead connection poisons it; an answer cut inside a transaction is read
  // to its end before the next statement.
  core::DbResult<core::ExecutionResult> settle(driver::StatementResult outcome) const;
  PgConnection& connection() const noexcept { return **conn_; }

  const std::shared_ptr<PgPool>& pool() const noexcept { return pool_; }
  const std::shared_ptr<detail::CancelTarget>& cancel_target() const noexcept { return cancel_target_; }
  core::CancelGate::Pass cancel_pass() const { return gate_.pass(); }

 private:
  std::shared_ptr<PgPool> pool_;
  mutable PgPool::Lease conn_;
  std::int32_t backend_pid_;
  mutable std::atomic<bool> poisoned_{false};
  mutable Permit run_permit_;
  // Reads the rest of an answer cut at the row cap; joined before the next statement.
  mutable std::thread drain_;
  mutable PgConnection::Clock::time_point rested_since_ = PgConnection::Clock::now();
  std::shared_ptr<detail::CancelTarget> cancel_target_;
  core::CancelGate gate_;
};

// PostgreSQL's pinned session: each statement inside "BEGIN READ ONLY" for a
// read-only driver; cancelled through libpq's cancel request.
class PostgresSession final : public PinnedPgSession, public core::AwaitedStatements {
 public:
  static core::DbResult<std::unique_ptr<PostgresSession>> open(std::shared_ptr<PgPool> pool, bool read_only);
  ~PostgresSession() override;

  const core::AwaitedStatements* awaited_statements() const noexcept override { return this; }

  std::unique_ptr<core::CancelHandle> cancel_handle() const override;
  std::optional<boost::asio::awaitable<core::DbResult<core::ExecutionResult>>> start_awaited(
      std::shared_ptr<const core::DbSession> self, std::string sql, std::uint32_t max_rows,
      std::optional<std::uint64_t> max_result_bytes) const override;
  void abandon_awaited() const override;

 private:
  PostgresSession(std::shared_ptr<PgPool> pool, PgPool::Lease conn, bool read_only);
  static boost::asio::awaitable<core::DbResult<core::ExecutionResult>> run_awaited(
      std::shared_ptr<const PostgresSession> self, Slot slot, std::string sql, std::uint32_t max_rows,
      std::optional<std::uint64_t> max_result_bytes);
  driver::StatementResult run(PgConnection& conn, std::string_view sql, std::uint32_t max_rows) const override;
  driver::StatementResult run_limited(PgConnection& conn, std::string_view sql, std::uint32_t max_rows,
                                      std::optional<std::uint64_t> max_result_bytes) const override;

  bool read_only_;
  // Kept for the session's life rather than made for each awaited statement;
  // used only while the statement slot is held.
  std::unique_ptr<driver::KeptWire> wire_;
  std::shared_ptr<const core::CancelHandle> statement_cancel_;
};

}  // namespace zevrindb::driver_postgres
