#include "zevrindb/driver_postgres/pooled.hpp"

#include <thread>

#include <fmt/format.h>

#include "zevrindb/driver_postgres/driver_errors.hpp"

namespace zevrindb::driver_postgres::driver {

using core::DbResult;
using core::ZevrinDbError;

namespace {

// The server may have applied a statement whose answer was lost with the
// connection, so it is not sent again: that could apply it twice.
ZevrinDbError lost_after_sending(const SqlError& error) {
  return ZevrinDbError::query(
      fmt::format("the connection to the server was lost while the statement ran; it may have been applied: {}",
                  error_sanitize::sanitize_sql_error(error, error_sanitize::SanitizeMode::from_env())));
}

// Hands a connection whose answer was cut at the row cap to a thread that
// reads the rest; the connection goes back to the pool after that.
void finish_in_background(PgPool::Lease lease) {
  std::thread([lease = std::move(lease)]() mutable { (*lease)->discard_pending(); }).detach();
}

}  // namespace

DbResult<core::ExecutionResult> execute_pooled(PgPool& pool, const std::function<StatementResult(PgConnection&)>& run,
                                               bool resend_safe) {
  for (int attempt = 0;; ++attempt) {
    auto lease = pool.acquire();
    if (!lease) return std::unexpected(connection_error(pool_error_to_sql(lease.error())));
    std::optional<core::SocketDeadline> bounded = (**lease)->bound_to_call();
    auto outcome = run(***lease);
    bounded.reset();
    if (outcome) {
      if (outcome->pending) finish_in_background(std::move(*lease));
      return std::move(outcome->result);
    }
    const StatementFailure& failure = outcome.error();
    if (!error_sanitize::is_dead_pg_connection(failure.error)) return std::unexpected(query_error(failure.error));
    lease->detach();
    if (failure.statement_sent && !resend_safe) return std::unexpected(lost_after_sending(failure.error));
    if (attempt > 0 || core::CallDeadline::passed()) return std::unexpected(query_error(failure.error));
  }
}

DbResult<void> test_pooled_connection(PgPool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(ZevrinDbError::connection(pool_error_to_sql(lease.error()).display()));
  PGconn* raw = (**lease)->raw();
  const auto bounded = (**lease)->bound_to_call();
  const PgResult result(PQexecParams(raw, "SELECT 1", 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    return std::unexpected(ZevrinDbError::connection(pg_result_error(raw, result.get()).display()));
  }
  return {};
}

std::optional<std::string> pooled_version_text(PgPool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::nullopt;
  auto result = (**lease)->exec("SELECT version()");
  if (!result || PQntuples(result->get()) < 1 || PQnfields(result->get()) < 1 || PQgetisnull(result->get(), 0, 0)) {
    return std::nullopt;
  }
  return std::string(PQgetvalue(result->get(), 0, 0));
}

}  // namespace zevrindb::driver_postgres::driver
