#include "zevrindb/driver_postgres/driver.hpp"

#include <thread>

#include <fmt/format.h>

#include "driver_errors.hpp"
#include "zevrindb/driver_postgres/session.hpp"
#include "zevrindb/driver_postgres/statement.hpp"

namespace zevrindb::driver_postgres {

using core::DbResult;
using core::ZevrinDbError;

namespace {

// The server may have applied a statement whose answer was lost with the
// connection, so it is not sent again: that could apply it twice.
ZevrinDbError lost_after_sending(const SqlError& error) {
  return ZevrinDbError::query(fmt::format(
      "the connection to the server was lost while the statement ran; it may have been applied: {}",
      error_sanitize::sanitize_sql_error(error, error_sanitize::SanitizeMode::from_env())));
}

// Hands a connection whose answer was cut at the row cap to a thread that
// reads the rest; the connection goes back to the pool after that.
void finish_in_background(PgPool::Lease lease) {
  std::thread([lease = std::move(lease)]() mutable { (*lease)->discard_pending(); }).detach();
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::string quote_pg_ident(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

PostgresDriver::PostgresDriver(std::shared_ptr<PgPool> pool, bool read_only)
    : pool_(std::move(pool)), read_only_(read_only) {}

PostgresDriver::~PostgresDriver() = default;

core::DatabaseType PostgresDriver::database_type() const { return core::DatabaseType::Postgres; }

DbResult<void> PostgresDriver::test_connection() const {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(ZevrinDbError::connection(pool_error_to_sql(lease.error()).display()));
  PGconn* raw = (**lease)->raw();
  const PgResult result(PQexecParams(raw, "SELECT 1", 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    return std::unexpected(ZevrinDbError::connection(pg_result_error(raw, result.get()).display()));
  }
  return {};
}

DbResult<void> PostgresDriver::disconnect() const {
  pool_->close();
  return {};
}

DbResult<core::ExecutionResult> PostgresDriver::execute_with_max_rows(std::string_view sql,
                                                                      std::uint32_t max_rows) const {
  for (int attempt = 0;; ++attempt) {
    auto lease = pool_->acquire();
    if (!lease) return std::unexpected(connection_error(pool_error_to_sql(lease.error())));
    auto outcome = driver::run_statement(***lease, sql, max_rows, read_only_);
    if (outcome) {
      if (outcome->pending) finish_in_background(std::move(*lease));
      return std::move(outcome->result);
    }
    const driver::StatementFailure& failure = outcome.error();
    if (!error_sanitize::is_dead_pg_connection(failure.error)) return std::unexpected(query_error(failure.error));
    lease->detach();
    // Inside a read-only transaction nothing can have been written.
    if (failure.statement_sent && !read_only_) return std::unexpected(lost_after_sending(failure.error));
    if (attempt > 0) return std::unexpected(query_error(failure.error));
  }
}

std::optional<std::string> PostgresDriver::server_version() const {
  auto lease = pool_->acquire();
  if (!lease) return std::nullopt;
  auto result = (**lease)->exec("SELECT version()");
  if (!result || PQntuples(result->get()) < 1 || PQnfields(result->get()) < 1 ||
      PQgetisnull(result->get(), 0, 0)) {
    return std::nullopt;
  }
  const std::string_view version = PQgetvalue(result->get(), 0, 0);
  return std::string(version.substr(0, version.find(" on ")));
}

DbResult<std::unique_ptr<core::DbSession>> PostgresDriver::open_session() const {
  auto session = PostgresSession::open(pool_, read_only_);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::unique_ptr<core::DbSession>(std::move(*session));
}

DbResult<void> PostgresDriver::set_schema(std::string_view schema) const {
  auto failed = [](std::string_view text) {
    return std::unexpected(ZevrinDbError::query(fmt::format("Failed to switch schema: {}", text)));
  };
  if (has_nul(schema)) return failed(driver::kNulRefusal);
  auto lease = pool_->acquire();
  if (!lease) return failed(pool_error_to_sql(lease.error()).display());
  if (auto done = (**lease)->exec(schema_context_statement(schema).c_str()); !done) {
    return failed(done.error().display());
  }
  return {};
}

std::optional<std::string> PostgresDriver::schema_context_sql(std::string_view schema) const {
  return schema_context_statement(schema);
}

std::string PostgresDriver::schema_context_statement(std::string_view schema) {
  return "SET search_path TO " + quote_pg_ident(schema);
}

std::string PostgresDriver::quote_identifier(std::string_view identifier) const { return quote_pg_ident(identifier); }

std::string_view PostgresDriver::default_schema() const { return "public"; }

core::SqlLexicalRules PostgresDriver::sql_lexical_rules() const { return core::kPostgresLexicalRules; }

}  // namespace zevrindb::driver_postgres
