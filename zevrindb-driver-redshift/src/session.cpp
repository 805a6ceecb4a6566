/*
 * Runs statements on one pinned connection and lets a handle cancel them through another
 * connection of the same pool. The session and its handles share the cancel target, whose mutex
 * and running flag decide whether there is a statement to stop.
 */
#include "zevrindb/driver_redshift/session.hpp"

#include <array>
#include <string>

#include "zevrindb/driver_redshift/driver.hpp"

namespace zevrindb::driver_redshift {

RedshiftCancelHandle::RedshiftCancelHandle(core::CancelGate::Pass pass,
                                           std::shared_ptr<driver_postgres::detail::CancelTarget> target,
                                           std::shared_ptr<PgPool> pool, std::int32_t backend_pid)
    : pass_(std::move(pass)), target_(std::move(target)), pool_(std::move(pool)), backend_pid_(backend_pid) {}

// Does nothing when no second connection can be borrowed, when the gate is closed or when no
// statement is running; the caller is not told which.
void RedshiftCancelHandle::cancel() const {
  // The other connection is borrowed first, so no lock is held while the pool may wait.
  auto lease = pool_->acquire();
  if (!lease) return;
  pass_.run_if_open([&] {
    // Held while the cancel is sent: the session's statement cannot end and
    // the next one start meanwhile.
    std::lock_guard lock(target_->mutex);
    if (!target_->running) return;
    // Set under the lock and before the request goes out, so the mark is in place by the time the
    // server stops the statement.
    target_->cancelled = true;
    const std::string pid = std::to_string(backend_pid_);
    const std::array<const char*, 1> values{pid.c_str()};
    const std::array<Oid, 1> types{23};  // int4
    PGresult* result = PQexecParams((**lease)->raw(), "SELECT pg_cancel_backend($1)", 1, types.data(), values.data(),
                                    nullptr, nullptr, 0);
    // The server's answer is not looked at, and PQclear accepts a null result.
    PQclear(result);
  });
}

core::DbResult<std::unique_ptr<RedshiftSession>> RedshiftSession::open(std::shared_ptr<PgPool> pool) {
  auto lease = borrow(*pool);
  if (!lease) return std::unexpected(std::move(lease.error()));
  return std::unique_ptr<RedshiftSession>(new RedshiftSession(std::move(pool), std::move(*lease)));
}

RedshiftSession::RedshiftSession(std::shared_ptr<PgPool> pool, PgPool::Lease conn)
    : PinnedPgSession(std::move(pool), std::move(conn)) {}

// Passes the same text as statement and as classification text, which tells try_execute_on_conn
// that no prefix was added.
driver_postgres::driver::StatementResult RedshiftSession::run(driver_postgres::PgConnection& conn, std::string_view sql,
                                                              std::uint32_t max_rows) const {
  return driver::try_execute_on_conn(conn, sql, sql, max_rows);
}

std::unique_ptr<core::CancelHandle> RedshiftSession::cancel_handle() const {
  return std::make_unique<RedshiftCancelHandle>(cancel_pass(), cancel_target(), pool(), backend_pid());
}

}  // namespace zevrindb::driver_redshift
