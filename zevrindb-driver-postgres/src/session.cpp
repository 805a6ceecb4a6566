#include "zevrindb/driver_postgres/session.hpp"

#include <sys/socket.h>

#include <boost/asio/this_coro.hpp>

#include "awaited_statement.hpp"
#include "kept_wire.hpp"

#include "zevrindb/core/blocking_pool.hpp"

#include "zevrindb/driver_postgres/driver_errors.hpp"
#include "zevrindb/driver_postgres/statement.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_postgres {

PgCancelHandle::PgCancelHandle(core::CancelGate::Pass pass, std::shared_ptr<detail::CancelTarget> target,
                               std::int32_t backend_pid)
    : pass_(std::move(pass)), target_(std::move(target)), backend_pid_(backend_pid) {}

void PgCancelHandle::cancel() const {
  PgConnection::CancelRequest request;
  pass_.run_if_open([&] {
    std::lock_guard lock(target_->mutex);
    if (!target_->running || target_->conn == nullptr) return;
    target_->cancelled = true;
    request = target_->conn->start_cancel();
  });
  // Waited for outside the lock: the statement may end, or be abandoned, meanwhile.
  request.wait();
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
  const Slot slot = take_slot();
  mark_running(true);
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
      mark_running(false);
      return std::unexpected(core::ZevrinDbError::query("canceling statement due to user request"));
    }
  }
  std::optional<core::SocketDeadline> bounded = (*conn_)->bound_to_call();
  auto outcome = run_limited(**conn_, sql, max_rows, max_result_bytes);
  bounded.reset();
  mark_running(false);
  return settle(std::move(outcome));
}

void PinnedPgSession::Permit::acquire() {
  std::unique_lock lock(mutex_);
  free_.wait(lock, [this] { return !held_; });
  held_ = true;
}

bool PinnedPgSession::Permit::try_acquire() {
  const std::lock_guard lock(mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

void PinnedPgSession::Permit::release() {
  {
    const std::lock_guard lock(mutex_);
    held_ = false;
  }
  free_.notify_one();
}

PinnedPgSession::Slot PinnedPgSession::take_slot() const {
  run_permit_.acquire();
  return Slot(run_permit_);
}

std::optional<PinnedPgSession::Slot> PinnedPgSession::try_take_idle_slot() const {
  if (!run_permit_.try_acquire()) return std::nullopt;
  Slot slot(run_permit_);
  if (drain_.joinable()) return std::nullopt;
  return slot;
}

void PinnedPgSession::mark_running(bool running) const {
  std::lock_guard lock(cancel_target_->mutex);
  cancel_target_->running = running;
  if (running) cancel_target_->cancelled = false;
}

core::DbResult<core::ExecutionResult> PinnedPgSession::settle(driver::StatementResult outcome) const {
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
  const Slot one_at_a_time = take_slot();
  // The rest of a capped answer is still being read off this connection.
  if (drain_.joinable()) drain_.join();
  if ((*conn_)->usable_after_rest(rested_since_)) return true;
  poisoned_ = true;
  return false;
}

std::optional<bool> PinnedPgSession::check_without_asking() const {
  if (poisoned_) return false;
  // A statement or the rest of a capped answer still holds the connection.
  const auto one_at_a_time = try_take_idle_slot();
  if (!one_at_a_time) return std::nullopt;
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
    : PinnedPgSession(std::move(pool), std::move(conn)),
      read_only_(read_only),
      wire_(std::make_unique<driver::KeptWire>()),
      statement_cancel_(cancel_handle()) {}

// The kept descriptor goes before the connection it duplicates is closed.
PostgresSession::~PostgresSession() = default;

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

std::optional<boost::asio::awaitable<core::DbResult<core::ExecutionResult>>> PostgresSession::start_awaited(
    std::shared_ptr<const core::DbSession> self, std::string sql, std::uint32_t max_rows,
    std::optional<std::uint64_t> max_result_bytes) const {
  if (self.get() != static_cast<const core::DbSession*>(this) || !is_alive()) return std::nullopt;
  auto slot = try_take_idle_slot();
  if (!slot || !driver::can_await(connection(), sql)) return std::nullopt;
  return run_awaited(std::static_pointer_cast<const PostgresSession>(std::move(self)), std::move(*slot), std::move(sql),
                     max_rows, max_result_bytes);
}

void PostgresSession::abandon_awaited() const {
  const auto& target = cancel_target();
  std::lock_guard lock(target->mutex);
  if (!target->running || target->conn == nullptr) return;
  // A shut socket reads as the server's end: the reactor's wait and a
  // blocking read both return, and libpq marks the connection failed.
  if (const int socket = PQsocket(target->conn->raw()); socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

boost::asio::awaitable<core::DbResult<core::ExecutionResult>> PostgresSession::run_awaited(
    std::shared_ptr<const PostgresSession> self, Slot slot, std::string sql, std::uint32_t max_rows,
    std::optional<std::uint64_t> max_result_bytes) {
  // A run that does not reach its end (the reactor stopped, the socket could
  // not be waited on) leaves the connection in the middle of an answer.
  struct PoisonUnlessEnded {
    const PostgresSession& session;
    bool ended = false;
    ~PoisonUnlessEnded() {
      if (!ended) session.mark_poisoned();
    }
  } guard{*self};
  // A long answer's rest is read on the blocking pool and may outlive this
  // frame: it keeps the session, the text and the session's slot.
  struct Held {
    std::shared_ptr<const PostgresSession> session;
    std::string sql;
    std::optional<Slot> slot;
  };
  const auto held = std::make_shared<Held>(Held{self, std::move(sql), std::optional<Slot>(std::move(slot))});
  self->mark_running(true);
  PgConnection& conn = self->connection();
  std::optional<driver::StatementResult> outcome;
  boost::asio::posix::stream_descriptor* socket = nullptr;
  try {
    socket = &self->wire_->take(conn.raw(), co_await boost::asio::this_coro::executor);
  } catch (const std::exception&) {
    // Nothing is sent yet (no descriptor left, the run time stopping): the
    // statement runs blocking instead, as a session without the reactor would.
  }
  try {
    if (socket != nullptr) {
      outcome.emplace(co_await driver::run_statement_awaited(held, conn, *socket, held->sql, max_rows, self->read_only_,
                                                             max_result_bytes, self->statement_cancel_));
    } else {
      // Named first: GCC 12 destroys a lambda temporary's captures twice inside co_await.
      auto blocking = core::run_blocking([held, max_rows, max_result_bytes] {
        return held->session->run_limited(held->session->connection(), held->sql, max_rows, max_result_bytes);
      });
      outcome.emplace(co_await std::move(blocking));
    }
    guard.ended = true;
  } catch (const std::exception& failure) {
    outcome.emplace(std::unexpected(
        driver::StatementFailure{SqlError::io(error_sanitize::IoKind::Other, failure.what(), "libpq"), true}));
  }
  self->mark_running(false);
  // A failed connection's socket is not kept open by the duplicate, and a cut
  // answer read to its end on another thread does not wake the reactor.
  if (conn.is_broken() || (*outcome && (*outcome)->pending)) self->wire_->drop();
  auto settled = self->settle(std::move(*outcome));
  // The next statement may start as soon as this one's answer is out.
  held->slot.reset();
  co_return settled;
}

}  // namespace zevrindb::driver_postgres
