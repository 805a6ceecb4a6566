/*
 * Runs SQL, opens sessions and switches schema for PostgreSQL on top of one shared connection
 * pool. Both execute methods end in execute_with_limits, which hands the pooled runner a callback
 * together with the driver's read-only flag. Sessions are opened from the same pool and flag. Text
 * that becomes a name inside a statement goes through quote_pg_ident first.
 */
#include "zevrindb/driver_postgres/driver.hpp"

#include <fmt/format.h>

#include "zevrindb/driver_postgres/driver_errors.hpp"
#include "zevrindb/driver_postgres/pooled.hpp"
#include "zevrindb/driver_postgres/session.hpp"
#include "zevrindb/driver_postgres/statement.hpp"

namespace zevrindb::driver_postgres {

using core::DbResult;
using core::ZevrinDbError;

namespace {

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// Wraps the name in double quotes and doubles each quote inside it, so a"b becomes "a""b" and
// cannot end the identifier early. Quoting also keeps upper case, which PostgreSQL folds to lower
// case in bare names.
std::string quote_pg_ident(std::string_view name) {
  std::string out;
  // Room for the two outer quotes; each embedded quote needs one more byte than this.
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

DbResult<void> PostgresDriver::test_connection() const { return driver::test_pooled_connection(*pool_); }

DbResult<void> PostgresDriver::disconnect() const {
  pool_->close();
  return {};
}

DbResult<core::ExecutionResult> PostgresDriver::execute_with_max_rows(std::string_view sql,
                                                                      std::uint32_t max_rows) const {
  // Inside a read-only transaction nothing can have been written.
  return execute_with_limits(sql, max_rows, std::nullopt);
}

DbResult<core::ExecutionResult> PostgresDriver::execute_with_limits(
    std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
  // The last argument is resend_safe. After a lost connection, a statement that was already sent
  // is run once more only when read_only_ is set; otherwise the caller is told that it may have
  // been applied.
  return driver::execute_pooled(
      *pool_,
      [&](PgConnection& conn) { return driver::run_statement(conn, sql, max_rows, read_only_, max_result_bytes); },
      read_only_);
}

std::optional<std::string> PostgresDriver::server_version() const {
  auto version = driver::pooled_version_text(*pool_);
  if (!version) return std::nullopt;
  // Keeps the part before the platform: "PostgreSQL X on Y" gives "PostgreSQL X". Without " on ",
  // find returns npos and substr keeps the whole text.
  return version->substr(0, version->find(" on "));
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
  // exec takes a C string, which stops at the first NUL. The name would be cut there and its
  // closing quote lost, so it is refused before a connection is borrowed.
  if (contains_nul(schema)) return failed(driver::kNulRefusal);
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

// Shared by set_schema and schema_context_sql, so the statement that is run and the one that is
// handed out stay the same.
std::string PostgresDriver::schema_context_statement(std::string_view schema) {
  return "SET search_path TO " + quote_pg_ident(schema);
}

std::string PostgresDriver::quote_identifier(std::string_view identifier) const { return quote_pg_ident(identifier); }

std::string_view PostgresDriver::default_schema() const { return "public"; }

core::SqlLexicalRules PostgresDriver::sql_lexical_rules() const { return core::kPostgresLexicalRules; }

}  // namespace zevrindb::driver_postgres
