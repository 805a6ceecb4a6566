/*
 * Runs the thick-mode driver over one client connection that the driver, its sessions and their
 * cancel handles share. Calls go through with_shared, which takes the connection's lock in shared
 * mode, lists the caller's ticket and turns exceptions into errors; disconnect takes the same lock
 * exclusively. User statements are first reshaped by thick_statement_text, then either read as
 * rows or executed and committed. query_err sorts client errors into Query and Connection, and a
 * Connection error makes the driver refuse further calls or poisons the session that met it.
 */
#include "zevrindb/driver_oracle/driver.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/core/sql_lex_rules.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/schema.hpp"
#include "zevrindb/driver_oracle/types.hpp"
#include "zevrindb/error_sanitize/oracle_sanitize.hpp"
#include "tidewire/statement.hpp"

namespace zevrindb::driver_oracle {

namespace {

namespace logging = core::logging;
using core::DbResult;
using core::ZevrinDbError;

constexpr std::string_view kTarget = "zevrindb_driver_oracle::driver";
constexpr std::string_view kLost = "Oracle connection was lost (session killed or idle timeout); please reconnect";
constexpr std::string_view kBroken =
    "Oracle connection is no longer usable (a prior operation panicked); please reconnect";
// The type filter keeps out other objects stored under the same name, such as table partitions.
constexpr std::string_view kObjectKindQuery =
    "SELECT OBJECT_TYPE FROM ALL_OBJECTS WHERE OWNER = :1 AND OBJECT_NAME = :2 AND OBJECT_TYPE IN (:3, :4)";
// GET_DDL takes the object name before the schema, so the binds here are name, owner, the reverse
// of the other statements.
constexpr std::string_view kTableDdlQuery = "SELECT DBMS_METADATA.GET_DDL('TABLE', :1, :2) FROM dual";
// v$version can hold several rows; one is enough for the banner.
constexpr std::string_view kBannerQuery = "SELECT banner FROM v$version WHERE ROWNUM <= 1";

ZevrinDbError lost_error() { return ZevrinDbError::connection(std::string(kLost)); }

// This is a Query error on purpose of classification: an exception in one call does not mark the
// driver lost or the session poisoned.
ZevrinDbError task_failed(std::string_view what) {
  return ZevrinDbError::query(fmt::format("Oracle task failed: {}", what));
}

// Holds the shared lock and a place in the list of callers inside the client.
class SharedUse {
 public:
  // The broken flag is tested after the lock is taken, because disconnect sets it while holding
  // the lock exclusively; a caller that waited for disconnect therefore sees it. The lock is moved
  // into the result and held until that is destroyed.
  static DbResult<SharedUse> enter(ThickConnection& conn, StatementTicket ticket) {
    std::shared_lock lock(conn.lock);
    if (conn.broken.load()) return std::unexpected(ZevrinDbError::connection(std::string(kBroken)));
    return SharedUse(conn, std::move(lock), ticket);
  }
  SharedUse(SharedUse&& other) noexcept = default;
  SharedUse& operator=(SharedUse&&) = delete;
  // The body runs before the members are destroyed, so the ticket leaves the list while the shared
  // lock is still held. One entry is erased, not all equal ones: concurrent driver calls enter
  // with the same default ticket, and each has to remove just its own. Taking inside_mutex also
  // makes a finishing statement wait for a cancel in progress.
  ~SharedUse() {
    if (conn_ == nullptr) return;
    std::lock_guard guard(conn_->inside_mutex);
    auto& inside = conn_->inside;
    if (auto it = std::ranges::find(inside, ticket_); it != inside.end()) inside.erase(it);
  }

  oci::Connection& client() const { return *conn_->conn; }

 private:
  SharedUse(ThickConnection& conn, std::shared_lock<std::shared_mutex> lock, StatementTicket ticket)
      : conn_(&conn), lock_(std::move(lock)), ticket_(ticket) {
    std::lock_guard guard(conn.inside_mutex);
    conn.inside.push_back(ticket);
  }

  // The pointer owns nothing. A unique_ptr is used because moving it leaves null behind, so the
  // defaulted move constructor keeps the moved-from object from erasing the ticket a second time.
  struct NoDelete {
    void operator()(ThickConnection*) const noexcept {}
  };
  std::unique_ptr<ThickConnection, NoDelete> conn_;  // null once moved from
  std::shared_lock<std::shared_mutex> lock_;
  StatementTicket ticket_;
};

// Runs `work` with the client under the shared lock; a throw becomes the
// task-failure error.
template <typename T, typename F>
DbResult<T> with_shared(ThickConnection& conn, StatementTicket ticket, F&& work) {
  // The lock and the ticket are released by unwinding before a handler runs. Work is called on the
  // caller's thread and finishes before the return, so lambdas may capture locals by reference.
  try {
    auto use = SharedUse::enter(conn, ticket);
    if (!use) return std::unexpected(std::move(use.error()));
    return work(use->client());
  } catch (const std::exception& e) {
    return std::unexpected(task_failed(e.what()));
  } catch (...) {
    return std::unexpected(task_failed("unknown failure"));
  }
}

// The running state of one pinned session, shared with its cancel handles.
struct SessionState {
  std::uint64_t id = 0;
  // Starts at 1 so that no statement has the number 0, which stands for idle in the field below.
  std::atomic<std::uint64_t> next{1};     // sequence of the next statement
  std::atomic<std::uint64_t> running{0};  // sequence of the running one, 0 none
};

// Aims at one statement by its ticket. It shares ownership of the connection, so a handle kept
// after its session or driver is gone still points at a live object.
class OracleCancelHandle final : public core::CancelHandle {
 public:
  OracleCancelHandle(std::shared_ptr<ThickConnection> conn, StatementTicket ticket)
      : conn_(std::move(conn)), ticket_(ticket) {}

  void cancel() const override {
    try {
      // A shared lock is enough and needed: the running statement holds the lock in shared mode,
      // so an exclusive request would wait until there was nothing left to cancel.
      std::shared_lock lock(conn_->lock);
      if (conn_->broken.load()) return;
      // Held over the break, so the statement cannot leave and another enter.
      std::lock_guard guard(conn_->inside_mutex);
      // The break acts on the connection, not on a chosen statement, so it is sent only when the
      // target is the sole caller inside. With session 2's statement 5 and a table listing both
      // inside, the size is 2 and the cancel does nothing; the same holds when the target has
      // finished or not yet entered.
      if (conn_->inside.size() != 1 || conn_->inside.front() != ticket_) return;
      (void)conn_->conn->break_execution();
    } catch (...) {
      // A cancel reports nothing.
    }
  }

 private:
  std::shared_ptr<ThickConnection> conn_;
  StatementTicket ticket_;
};

// A numbered user of the driver's own connection, not a logon of its own. The number keeps the
// tickets of different sessions on that connection apart.
class OracleSession final : public core::DbSession {
 public:
  explicit OracleSession(std::shared_ptr<ThickConnection> conn)
      : conn_(std::move(conn)), state_(std::make_shared<SessionState>()) {
    state_->id = conn_->next_session.fetch_add(1);
  }

  DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql, std::uint32_t max_rows) const override {
    const std::uint64_t sequence = state_->next.fetch_add(1);
    state_->running.store(sequence);
    auto result = with_shared<core::ExecutionResult>(
        *conn_, StatementTicket{state_->id, sequence},
        [&](oci::Connection& client) { return run_query_blocking(client, sql, max_rows); });
    // Reached after failures too, since with_shared turns exceptions into errors.
    state_->running.store(0);
    // Only a Connection error ends the session; after a plain SQL error it stays usable.
    if (!result && result.error().is<core::errors::Connection>()) poisoned_.store(true);
    return result;
  }

  // The statement running now, or else the next one this session runs.
  std::unique_ptr<core::CancelHandle> cancel_handle() const override {
    const std::uint64_t running = state_->running.load();
    // On a fresh session running is 0 and next is 1, so a handle taken before the first execute
    // aims at statement 1 and has no effect until that one is inside the client.
    const std::uint64_t target = running != 0 ? running : state_->next.load();
    return std::make_unique<OracleCancelHandle>(conn_, StatementTicket{state_->id, target});
  }

  void mark_poisoned() const override { poisoned_.store(true); }
  bool is_alive() const override { return !poisoned_.load(); }

 private:
  std::shared_ptr<ThickConnection> conn_;
  std::shared_ptr<SessionState> state_;
  mutable std::atomic<bool> poisoned_{false};
};

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Quoted names are matched exactly, and Oracle stores unquoted names in upper case, so hr and emp
// must become HR and EMP before they are quoted.
std::string upper_qualified(std::string_view schema_name, std::string_view table) {
  return quote_oracle_qualified(core::unicode_upper(schema_name), core::unicode_upper(table));
}

// Looks at the leading characters only and expects upper-cased text; rfind from position 0 does
// not search further in.
bool starts_with_word(std::string_view upper, std::string_view word) { return upper.rfind(word, 0) == 0; }

}  // namespace

// The choice of error kind matters beyond the message: OracleDriver::blocking and OracleSession
// react to Connection by giving up the connection.
ZevrinDbError query_err(const oci::OracleError& error) {
  const std::string text = error_sanitize::sanitize_oracle_error(error, error_sanitize::SanitizeMode::from_env());
  return error_sanitize::is_dead_oracle_error(error) ? ZevrinDbError::connection(text) : ZevrinDbError::query(text);
}

// Gives the client a single executable unit. A PL/SQL block keeps its final semicolon, which
// belongs to its syntax; SELECT 1 FROM DUAL; loses it, because Oracle rejects it in plain SQL;
// several statements are wrapped into one block.
std::string thick_statement_text(std::string_view sql) {
  const std::string_view trimmed = core::trim_white_space(sql);
  if (is_plsql_block(trimmed)) return std::string(trimmed);
  std::string_view bare = trimmed;
  while (bare.ends_with(';')) bare.remove_suffix(1);
  // Tested without the trailing semicolons, so a final terminator does not count as a separator.
  // The wrapped text is the trimmed one, since statements inside a block need their semicolons.
  if (core::has_statement_separator(bare, core::kOracleLexicalRules)) {
    return fmt::format("BEGIN\n{}\nEND;", trimmed);
  }
  return std::string(bare);
}

// Reads up to max_rows rows and fetches once more to learn whether there are others. With a cap of
// 2, a third row sets truncated, while a result of exactly 2 ends at that fetch and stays
// complete.
DbResult<core::QueryResult> read_result(oci::Rows& result, std::uint32_t max_rows) {
  core::QueryResult out;
  out.columns = thick_columns(result.columns());
  const auto width = static_cast<std::uint32_t>(out.columns.size());
  std::vector<CellRule> rules;
  rules.reserve(width);
  // The conversion is chosen once per column, so the type text is not parsed again for each cell.
  for (const core::Column& column : out.columns) rules.push_back(cell_rule(column.data_type));
  while (true) {
    auto fetched = result.fetch();
    // The end of the result has to be tested before the cap, or a result of exactly max_rows rows
    // would be reported as truncated.
    if (fetched && !*fetched) break;
    // One item past the cap only tells that there is more; it is not examined.
    if (out.rows.size() >= max_rows) {
      out.truncated = true;
      break;
    }
    // Comes after the cap test, so a fetch error on the extra item is dropped and the rows already
    // read are still returned.
    if (!fetched) return std::unexpected(query_err(fetched.error()));
    core::Row row;
    row.reserve(width);
    for (std::uint32_t i = 0; i < width; ++i) row.push_back(value_cell(result, i, rules[i]));
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Prepares the text, picks the query or the execute path and measures the time from before the
// client call. Anything that is not read as rows is committed at once, so edits do not stay open
// between calls.
DbResult<core::ExecutionResult> run_query_blocking(oci::Connection& conn, std::string_view sql,
                                                   std::uint32_t max_rows) {
  const std::string text = thick_statement_text(sql);
  const auto start = std::chrono::steady_clock::now();
  if (logging::enabled(logging::Level::Debug, kTarget)) {
    // Credentials in the statement are masked before it reaches the log.
    logging::debug(kTarget, "Oracle run_query_blocking", {logging::field("sql", core::redact_credentials(text))});
  }
  std::string upper = core::unicode_upper(core::trim_white_space(text));
  // The client library runs a query only when it is asked to describe one,
  // so the kind comes from the first keyword after white space, comments and
  // parentheses, as the wire client finds it.
  const tidewire::Statement statement{std::string(text)};
  // EXPLAIN is tested by its first word in addition to the kind the wire client's parser reports.
  if (statement.kind == tidewire::StatementKind::Query || starts_with_word(upper, "EXPLAIN")) {
    auto rows = conn.query(text);
    if (!rows) return std::unexpected(query_err(rows.error()));
    auto read = read_result(**rows, max_rows);
    if (!read) return std::unexpected(std::move(read.error()));
    core::QueryResult out = std::move(*read);
    // Counts the rows returned, so a truncated result shows the cap and not the full size.
    out.total_rows = out.rows.size();
    out.execution_time_ms = elapsed_ms(start);
    return core::ExecutionResult{std::move(out)};
  }
  // Judged on the prepared text, so several statements that were wrapped in BEGIN and END count as
  // a block too.
  const bool block = starts_with_word(upper, "BEGIN") || starts_with_word(upper, "DECLARE");
  auto affected = conn.execute(text, !block);
  if (!affected) return std::unexpected(query_err(affected.error()));
  // A failed commit is returned as the statement's error, even though the execution itself
  // succeeded.
  if (auto committed = conn.commit(); !committed) return std::unexpected(query_err(committed.error()));
  return core::ExecutionResult{core::StatementResult{*affected, elapsed_ms(start)}};
}

// The common path of the driver's calls. Once lost_ is set, later calls fail here without reaching
// the client, and nothing below resets it. The default ticket names no session statement, yet it
// takes a place in the list, so session cancels hold back while a driver call is inside.
template <typename T, typename F>
DbResult<T> OracleDriver::blocking(F&& work) const {
  if (lost_.load()) return std::unexpected(lost_error());
  auto result = with_shared<T>(*conn_, StatementTicket{}, std::forward<F>(work));
  if (!result && result.error().template is<core::errors::Connection>()) lost_.exchange(true);
  return result;
}

// The connection is put under shared ownership because sessions and cancel handles may outlive the
// driver.
OracleDriver::OracleDriver(std::unique_ptr<oci::Connection> conn, std::string current_schema)
    : current_schema_(std::move(current_schema)), conn_(std::make_shared<ThickConnection>(std::move(conn))) {}

core::DatabaseType OracleDriver::database_type() const { return core::DatabaseType::Oracle; }

// The view points into the driver and must not outlive it. The value is the one given at
// construction; set_schema does not change it.
std::string_view OracleDriver::default_schema() const { return current_schema_; }

std::optional<std::string_view> OracleDriver::driver_variant() const { return "thick"; }

core::SqlLexicalRules OracleDriver::sql_lexical_rules() const { return core::kOracleLexicalRules; }

std::string OracleDriver::quote_identifier(std::string_view identifier) const { return quote_oracle_ident(identifier); }

std::string OracleDriver::apply_limit(std::string_view sql, std::uint32_t limit) const {
  return oracle_apply_limit(sql, limit);
}

core::DatabaseMetadata OracleDriver::database_metadata() const { return oracle_database_metadata(); }

// ALTER SESSION accepts no bind values, so the name goes into the text, upper-cased and quoted. A
// value is returned in every case, which set_schema relies on.
std::optional<std::string> OracleDriver::schema_context_sql(std::string_view schema) const {
  return "ALTER SESSION SET CURRENT_SCHEMA = " + quote_oracle_ident(core::unicode_upper(schema));
}

DbResult<std::optional<std::string>> OracleDriver::get_view_definition(std::string_view schema,
                                                                       std::string_view view) const {
  return blocking<std::optional<std::string>>([&](oci::Connection& client) -> DbResult<std::optional<std::string>> {
    return schema::get_view_definition(client, core::unicode_upper(schema), core::unicode_upper(view));
  });
}

DbResult<std::string> OracleDriver::get_table_ddl(std::string_view schema_name, std::string_view table) const {
  const std::string owner = core::unicode_upper(schema_name);
  const std::string name = core::unicode_upper(table);
  return blocking<std::string>([&](oci::Connection& client) -> DbResult<std::string> {
    // An unknown kind takes the table path, where the database names the fault.
    auto kind = schema::single_text(client, kObjectKindQuery, {owner, name, "TABLE", "VIEW"});
    // A failed lookup also falls through to the table path, because only a clear VIEW answer is
    // acted on.
    if (kind && *kind == "VIEW") {
      auto definition = schema::get_view_definition(client, owner, name);
      if (!definition) {
        return std::unexpected(ZevrinDbError::query(fmt::format(
            "view {}.{} exists in ALL_OBJECTS but ALL_VIEWS has no TEXT (internal inconsistency)", owner, name)));
      }
      return std::move(*definition);
    }
    // A transform the user may not set (no privilege) only changes the layout.
    for (const std::string_view transform : kDdlTransforms) (void)client.execute(transform, false);
    auto ddl = schema::single_text(client, kTableDdlQuery, {name, owner});
    if (!ddl) return std::unexpected(schema::query_err(ddl.error()));
    // A NULL answer becomes the empty text, and the white space around the generated statement is
    // cut off.
    return std::string(core::trim_white_space(ddl->value_or("")));
  });
}

// No row is fetched: a successful query call is taken as proof. A lost-session error also marks
// the driver lost, through blocking.
DbResult<void> OracleDriver::test_connection() const {
  return blocking<void>([](oci::Connection& client) -> DbResult<void> {
    auto rows = client.query("SELECT 1 FROM DUAL");
    if (!rows) return std::unexpected(query_err(rows.error()));
    return {};
  });
}

std::optional<std::string> OracleDriver::server_version() const {
  auto banner =
      blocking<std::optional<std::string>>([](oci::Connection& client) -> DbResult<std::optional<std::string>> {
        auto rows = client.query(kBannerQuery);
        if (!rows) return std::unexpected(query_err(rows.error()));
        auto fetched = (*rows)->fetch();
        if (!fetched) return std::unexpected(query_err(fetched.error()));
        // No row is not an error; it leads to an unknown version.
        if (!*fetched) return std::nullopt;
        auto text = (*rows)->column_text(0);
        if (!text) return std::unexpected(query_err(text.error()));
        return *text;
      });
  // The outer test covers a failed call, the inner one a missing banner. The error itself is
  // dropped, though a Connection error has already marked the driver lost.
  if (!banner || !*banner) return std::nullopt;
  return server_version_from_banner(**banner);
}

DbResult<void> OracleDriver::disconnect() const {
  if (lost_.load()) return std::unexpected(lost_error());
  // The exclusive lock waits until every call inside the client has left, so the connection is not
  // closed under a running statement. It bypasses with_shared, which would take the same lock in
  // shared mode.
  std::unique_lock lock(conn_->lock);
  if (conn_->broken.load()) return std::unexpected(ZevrinDbError::connection(std::string(kBroken)));
  try {
    auto closed = conn_->conn->close();
    if (!closed) return std::unexpected(ZevrinDbError::connection(closed.error().display()));
    return {};
  } catch (const std::exception& e) {
    // The exclusive holder ended abnormally: nothing may use the session again.
    conn_->broken.store(true);
    return std::unexpected(task_failed(e.what()));
  } catch (...) {
    conn_->broken.store(true);
    return std::unexpected(task_failed("unknown failure"));
  }
}

// No logon happens here. Sessions work on the driver's connection and so share its transaction and
// current schema with each other and with the driver.
DbResult<std::unique_ptr<core::DbSession>> OracleDriver::open_session() const {
  return std::make_unique<OracleSession>(conn_);
}

// Runs a statement just as a session does, but under the default ticket, so no cancel handle can
// aim at it.
DbResult<core::ExecutionResult> OracleDriver::execute_with_max_rows(std::string_view sql,
                                                                    std::uint32_t max_rows) const {
  return blocking<core::ExecutionResult>(
      [&](oci::Connection& client) { return run_query_blocking(client, sql, max_rows); });
}

DbResult<std::vector<std::string>> OracleDriver::list_schemas() const {
  return blocking<std::vector<std::string>>([](oci::Connection& client) { return schema::list_schemas(client); });
}

// The dictionary statements compare names exactly, so the owner is upper-cased before it is bound;
// the column, constraint and index reads below do the same.
DbResult<std::vector<core::Table>> OracleDriver::list_tables(std::string_view schema_name) const {
  const std::string owner = core::unicode_upper(schema_name);
  return blocking<std::vector<core::Table>>(
      [&](oci::Connection& client) { return schema::list_tables(client, owner); });
}

DbResult<std::vector<core::Column>> OracleDriver::get_columns(std::string_view schema_name,
                                                              std::string_view table) const {
  const std::string owner = core::unicode_upper(schema_name);
  const std::string name = core::unicode_upper(table);
  return blocking<std::vector<core::Column>>(
      [&](oci::Connection& client) { return schema::get_columns(client, owner, name); });
}

DbResult<std::vector<core::Constraint>> OracleDriver::get_constraints(std::string_view schema_name,
                                                                      std::string_view table) const {
  const std::string owner = core::unicode_upper(schema_name);
  const std::string name = core::unicode_upper(table);
  return blocking<std::vector<core::Constraint>>(
      [&](oci::Connection& client) { return schema::get_constraints(client, owner, name); });
}

DbResult<std::vector<core::ForeignKey>> OracleDriver::get_foreign_keys(std::string_view schema_name,
                                                                       std::string_view table) const {
  const std::string owner = core::unicode_upper(schema_name);
  const std::string name = core::unicode_upper(table);
  return blocking<std::vector<core::ForeignKey>>(
      [&](oci::Connection& client) { return schema::get_foreign_keys(client, owner, name); });
}

DbResult<std::vector<core::Index>> OracleDriver::get_indexes(std::string_view schema_name,
                                                             std::string_view table) const {
  const std::string owner = core::unicode_upper(schema_name);
  const std::string name = core::unicode_upper(table);
  return blocking<std::vector<core::Index>>(
      [&](oci::Connection& client) { return schema::get_indexes(client, owner, name); });
}

// The names are handed on as the caller wrote them, without the upper-casing done in count_rows.
DbResult<core::QueryResult> OracleDriver::get_rows(std::string_view schema_name, std::string_view table,
                                                   const core::RowQueryOptions& options) const {
  return blocking<core::QueryResult>(
      [&](oci::Connection& client) { return schema::get_rows(client, schema_name, table, options); });
}

DbResult<std::uint64_t> OracleDriver::count_rows(std::string_view schema_name, std::string_view table,
                                                 std::span<const core::Filter> filters) const {
  const std::string owner = core::unicode_upper(schema_name);
  const std::string name = core::unicode_upper(table);
  return blocking<std::uint64_t>(
      [&](oci::Connection& client) { return schema::count_rows(client, owner, name, filters); });
}

// The statement is built before the client is entered, so values that cannot be written fail
// without taking the lock. The last argument of run_edit is false here and true for update and
// delete, which address an existing row by its key.
DbResult<void> OracleDriver::insert_row(std::string_view schema_name, std::string_view table,
                                        const core::json::JsonObject& values) const {
  auto sql = insert_statement(upper_qualified(schema_name, table), values);
  if (!sql) return std::unexpected(std::move(sql.error()));
  return blocking<void>([&](oci::Connection& client) { return schema::run_edit(client, *sql, false); });
}

DbResult<void> OracleDriver::update_row(std::string_view schema_name, std::string_view table,
                                        const core::PrimaryKey& key, const core::json::JsonObject& values) const {
  auto sql = update_statement(upper_qualified(schema_name, table), key, values);
  if (!sql) return std::unexpected(std::move(sql.error()));
  return blocking<void>([&](oci::Connection& client) { return schema::run_edit(client, *sql, true); });
}

DbResult<void> OracleDriver::delete_row(std::string_view schema_name, std::string_view table,
                                        const core::PrimaryKey& key) const {
  auto sql = delete_statement(upper_qualified(schema_name, table), key);
  if (!sql) return std::unexpected(std::move(sql.error()));
  return blocking<void>([&](oci::Connection& client) { return schema::run_edit(client, *sql, true); });
}

DbResult<void> OracleDriver::create_table(std::string_view schema_name, std::string_view table,
                                          std::span<const core::ColumnDefinition> columns) const {
  auto sql = create_table_statement(upper_qualified(schema_name, table), columns);
  if (!sql) return std::unexpected(std::move(sql.error()));
  return blocking<void>([&](oci::Connection& client) { return schema::run_plain(client, *sql); });
}

// The change applies to the shared connection, so open sessions see the new schema for unqualified
// names as well.
DbResult<void> OracleDriver::set_schema(std::string_view schema_name) const {
  const std::string sql = *schema_context_sql(schema_name);
  return blocking<void>([&](oci::Connection& client) { return schema::run_plain(client, sql); });
}

}  // namespace zevrindb::driver_oracle
