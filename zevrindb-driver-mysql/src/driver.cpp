/*
 * Serves the MySQL driver's calls over pooled connections. The state that changes here is the
 * current schema, kept behind a shared mutex: set_schema writes it, and statement execution takes
 * a copy and applies that copy to whichever connection it is lent. Execution may make a second
 * attempt after a dead connection, but not once the statement may have run. A session takes its
 * lease over for itself, while the other calls give theirs back when they return.
 */
#include "zevrindb/driver_mysql/driver.hpp"

#include <mutex>

#include "pool_handle.hpp"
#include "session.hpp"
#include "statement.hpp"
#include "zevrindb/core/sql_lex_rules.hpp"
#include "zevrindb/driver_mysql/sql_builder.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_mysql {

using core::DbResult;
using core::ZevrinDbError;

namespace {

// A checked-out connection with the driver's current schema in force.
DbResult<detail::Lease> acquire_with_schema(const detail::PoolHandle& pool, const std::optional<std::string>& schema) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(ZevrinDbError::connection(lease.error().display()));
  // With no schema chosen nothing is sent, and the connection stays on whatever schema it already
  // has.
  if (!schema) return std::move(*lease);
  // Issued on every checkout: a pooled connection may stand on any schema.
  if (auto used = (**lease)->execute(use_schema_sql(*schema)); !used) {
    return std::unexpected(ZevrinDbError::query("Failed to set schema context: " + used.error().error.display()));
  }
  return std::move(*lease);
}

// One row of one column, read as text, through the pool.
std::optional<std::string> single_text(const detail::PoolHandle& pool, std::string_view sql) {
  // A failed checkout, a failed query, an empty result and a first value that is not bytes all
  // come back as nullopt, so the caller cannot tell them apart.
  auto lease = pool.acquire();
  if (!lease) return std::nullopt;
  std::optional<std::string> text;
  auto ran = (**lease)->run(sql, {}, [&text](const RowView& row) {
    if (row.size() > 0 && row.values[0].kind() == FieldValue::Kind::Bytes) text = std::string(row.values[0].as_bytes());
    return false;
  });
  if (!ran) return std::nullopt;
  return text;
}

}  // namespace

MysqlDriver::MysqlDriver(std::shared_ptr<const detail::PoolHandle> pool, bool read_only)
    : pool_(std::move(pool)), read_only_(read_only) {}

MysqlDriver::~MysqlDriver() = default;

core::DatabaseType MysqlDriver::database_type() const { return core::DatabaseType::Mysql; }

std::optional<std::string> MysqlDriver::current_schema() const {
  // The copy is made under the lock, so a caller keeps its own value even if set_schema runs right
  // after.
  std::shared_lock lock(schema_mutex_);
  return current_schema_;
}

DbResult<void> MysqlDriver::test_connection() const {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(ZevrinDbError::connection(lease.error().display()));
  // A failure of this query is reported as a connection error too, since reaching the server is
  // all that is being tested.
  auto ran = (**lease)->run("SELECT 1", {}, [](const RowView&) { return true; });
  if (!ran) return std::unexpected(ZevrinDbError::connection(ran.error().error.display()));
  return {};
}

DbResult<void> MysqlDriver::disconnect() const {
  // Closing waits for lent connections, so a session still holding its lease keeps this call from
  // returning.
  pool_->close();
  return {};
}

DbResult<core::ExecutionResult> MysqlDriver::execute_with_max_rows(std::string_view sql, std::uint32_t max_rows) const {
  return execute_with_limits(sql, max_rows, std::nullopt);
}

DbResult<core::ExecutionResult> MysqlDriver::execute_with_limits(std::string_view sql, std::uint32_t max_rows,
                                                                 std::optional<std::uint64_t> max_result_bytes) const {
  // Read once, before the loop, so that a second attempt runs against the same schema as the first
  // even if set_schema is called in between.
  const std::optional<std::string> schema = current_schema();
  for (int attempt = 0;; ++attempt) {
    auto lease = acquire_with_schema(*pool_, schema);
    // A failed checkout or schema switch is final: only a failure of the statement itself can lead
    // to a second attempt.
    if (!lease) return std::unexpected(std::move(lease.error()));
    auto result = run_statement(***lease, sql, max_rows, read_only_, max_result_bytes, CutRead::MayAbandon);
    if (result) return std::move(*result);
    const StatementFailure& failure = result.error();
    // An ordinary SQL error leaves the connection usable, so the lease simply ends here and the
    // error goes to the caller.
    if (!error_sanitize::is_dead_mysql_connection(failure.error)) return std::unexpected(statement_error(failure));
    // The dead connection is taken out of the pool before the retry is decided, so it is dropped
    // on both paths. If attempt 0 fails with may_have_run false, the loop goes round once more on
    // a new lease; if attempt 1 then dies as well, its error is returned.
    lease->detach();
    // Run again only what cannot have been applied.
    if (attempt > 0 || failure.may_have_run) return std::unexpected(statement_error(failure));
  }
}

std::optional<std::string> MysqlDriver::server_version() const {
  auto version = single_text(*pool_, "SELECT version()");
  if (!version) return std::nullopt;
  return "MySQL " + *version;
}

DbResult<std::unique_ptr<core::DbSession>> MysqlDriver::open_session() const {
  const auto mode = error_sanitize::SanitizeMode::from_env();
  auto lease = pool_->acquire();
  if (!lease)
    return std::unexpected(ZevrinDbError::connection(error_sanitize::sanitize_sql_error(lease.error(), mode)));
  std::optional<std::uint64_t> id;
  // The id belongs to one connection, so it has to be asked for on the very lease the session will
  // keep.
  auto ran = (**lease)->run("SELECT CONNECTION_ID()", {}, [&id](const RowView& row) {
    if (row.size() > 0 && row.values[0].kind() == FieldValue::Kind::UInt) id = row.values[0].as_uint();
    // The id may arrive as a signed or an unsigned integer. A negative one leaves id empty and
    // ends in the error below instead of wrapping to a huge number.
    if (row.size() > 0 && row.values[0].kind() == FieldValue::Kind::Int && row.values[0].as_int() >= 0) {
      id = static_cast<std::uint64_t>(row.values[0].as_int());
    }
    return false;
  });
  if (!ran) {
    return std::unexpected(ZevrinDbError::connection(error_sanitize::sanitize_sql_error(ran.error().error, mode)));
  }
  if (!id) return std::unexpected(ZevrinDbError::connection("the server did not report its connection id"));
  // The lease moves into the session only after every check has passed; on the earlier returns it
  // is still owned here and is given up.
  return std::make_unique<MysqlSession>(pool_, std::move(*lease), *id, read_only_);
}

// In MySQL a database and a schema are the same thing, so one list answers both questions.
DbResult<std::vector<std::string>> MysqlDriver::list_databases() const { return list_schemas(); }

DbResult<void> MysqlDriver::set_schema(std::string_view schema) const {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(ZevrinDbError::connection(lease.error().display()));
  // The server is asked first, so a schema it refuses is never stored and the previous one stays
  // in force. The lock is taken only after the answer, which keeps readers of the schema from
  // waiting on the network.
  if (auto used = (**lease)->execute(use_schema_sql(schema)); !used) {
    return std::unexpected(ZevrinDbError::query("Failed to switch schema: " + used.error().error.display()));
  }
  std::unique_lock lock(schema_mutex_);
  current_schema_ = std::string(schema);
  return {};
}

std::optional<std::string> MysqlDriver::schema_context_sql(std::string_view schema) const {
  // Only the statement text is built; nothing is sent and the driver's current schema does not
  // change.
  return use_schema_sql(schema);
}

core::DatabaseMetadata MysqlDriver::database_metadata() const { return mysql_database_metadata(); }

std::string MysqlDriver::quote_identifier(std::string_view identifier) const {
  // The namespace is needed: the bare name would find this member first and call itself without
  // end.
  return driver_mysql::quote_identifier(identifier);
}

std::string_view MysqlDriver::default_schema() const { return "testdb"; }

core::SqlLexicalRules MysqlDriver::sql_lexical_rules() const { return core::kMysqlLexicalRules; }

}  // namespace zevrindb::driver_mysql
