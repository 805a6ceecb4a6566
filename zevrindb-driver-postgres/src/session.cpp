#include "zevrindb/driver_postgres/session.hpp"

#include "zevrindb/driver_postgres/driver_errors.hpp"
#include "zevrindb/driver_postgres/statement.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_postgres {

PgCancelHandle::PgCancelHandle(core::CancelGate::Pass pass, std::shared_ptr<detail::CancelTarget> target,
                               std::int32_t backend_pid)
    : pass_(std::move(pass)), target_(std::move(target)), backend_pid_(backend_pid) {}

void PgCancelHandle::cancel() const {
  pass_.run_if_open([&] {
    std::lock_guard lock(target_->mutex);
    if (!target_->running || target_->conn == nullptr) return;
    target_->cancelled = true;
    target_->conn->request_cancel();
  });
}

std::expected<PgPool::Lease, core::ZevrinDbError> PinnedPgSession::borrow(PgPool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(connection_error(pool_error_to_sql(lease.error())));
  return std::move(*lease);
}

PinnedPgSession::PinnedPgSession(std::shared_ptr<PgPool> pool, PgPool::Lease conn)
    : pool_(std::move(pool)),
      conn_(std::move(conn)),
      backend_pid_((*conn_)->backend_pid()),
      cancel_target_(std::make_shared<detail::CancelTarget>()) {
  cancel_target_->conn = conn_->get();
}

PinnedPgSession::~PinnedPgSession() {
  gate_.close();
  if (drain_.joinable()) {
    // The capped statement runs to its end on the server before the connection closes.
    std::thread([drain = std::move(drain_), conn = std::move(conn_)]() mutable {
      drain.join();
      conn.detach();
    }).detach();
    return;
  }
  conn_.detach();
}

core::DbResult<core::ExecutionResult> PinnedPgSession::execute_with_max_rows(std::string_view sql,
                                                                             std::uint32_t max_rows) const {
  return execute_with_limits(sql, max_rows, std::nullopt);
}

core::DbResult<core::ExecutionResult> PinnedPgSession::execute_with_limits(
    std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
  std::lock_guard one_at_a_time(run_mutex_);
  auto mark = [&](bool running) {
    std::lock_guard lock(cancel_target_->mutex);
    cancel_target_->running = running;
    if (running) cancel_target_->cancelled = false;
  };
  mark(true);
  // The previous statement, cut at its row cap, may still run on the server;
  // a cancel while waiting for it stops it, and this statement never starts.
  if (drain_.joinable()) {
    drain_.join();
    bool cancelled = false;
    {
      std::lock_guard lock(cancel_target_->mutex);
      cancelled = cancel_target_->cancelled;
    }
    if (cancelled) {
      mark(false);
      return std::unexpected(core::ZevrinDbError::query("canceling statement due to user request"));
    }
  }
  auto outcome = run_limited(**conn_, sql, max_rows, max_result_bytes);
  mark(false);
  rested_since_ = PgConnection::Clock::now();
  if (!outcome) {
    if (error_sanitize::is_dead_pg_connection(outcome.error().error)) poisoned_ = true;
    return std::unexpected(query_error(outcome.error().error));
  }
  if (outcome->pending) {
    PgConnection* conn = conn_->get();
    drain_ = std::thread([conn] { conn->discard_pending(); });
  }
  return std::move(outcome->result);
}

void PinnedPgSession::mark_poisoned() const { poisoned_ = true; }

bool PinnedPgSession::is_alive() const { return !poisoned_; }

bool PinnedPgSession::check_connection() const {
  if (poisoned_) return false;
  std::lock_guard one_at_a_time(run_mutex_);
  // The rest of a capped answer is still being read off this connection.
  if (drain_.joinable()) drain_.join();
  if ((*conn_)->usable_after_rest(rested_since_)) return true;
  poisoned_ = true;
  return false;
}

std::optional<bool> PinnedPgSession::check_without_asking() const {
  if (poisoned_) return false;
  // A statement or the rest of a capped answer still holds the connection.
  std::unique_lock one_at_a_time(run_mutex_, std::try_to_lock);
  if (!one_at_a_time.owns_lock() || drain_.joinable()) return std::nullopt;
  const auto usable = (*conn_)->usable_without_asking(rested_since_);
  if (usable == false) poisoned_ = true;
  return usable;
}

core::DbResult<std::unique_ptr<PostgresSession>> PostgresSession::open(std::shared_ptr<PgPool> pool, bool read_only) {
  auto lease = borrow(*pool);
  if (!lease) return std::unexpected(std::move(lease.error()));
  return std::unique_ptr<PostgresSession>(new PostgresSession(std::move(pool), std::move(*lease), read_only));
}

PostgresSession::PostgresSession(std::shared_ptr<PgPool> pool, PgPool::Lease conn, bool read_only)
    : PinnedPgSession(std::move(pool), std::move(conn)), read_only_(read_only) {}

driver::StatementResult PostgresSession::run(PgConnection& conn, std::string_view sql, std::uint32_t max_rows) const {
  return run_limited(conn, sql, max_rows, std::nullopt);
}

driver::StatementResult PostgresSession::run_limited(PgConnection& conn, std::string_view sql, std::uint32_t max_rows,
                                                     std::optional<std::uint64_t> max_result_bytes) const {
  return driver::run_statement(conn, sql, max_rows, read_only_, max_result_bytes);
}

std::unique_ptr<core::CancelHandle> PostgresSession::cancel_handle() const {
  return std::make_unique<PgCancelHandle>(cancel_pass(), cancel_target(), backend_pid());
}

}  // namespace zevrindb::driver_postgres
