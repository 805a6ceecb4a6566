/*
 * Runs SQL on one Oracle session through the tidewire client and turns the answers into core
 * results. Queries and free statements meet in run_on_wire, while run_dml follows the same steps
 * by itself: take reconnect_lock_, call ensure_alive, then hold conn_mutex_ for the wire call. A
 * failure that makes the session unusable sets poisoned_, mostly with a second flag for its cause.
 * The next call reads these flags in ensure_alive and either replaces conn_ or returns an error.
 * Where both locks are held, reconnect_lock_ is taken first, and code that keeps this order cannot
 * deadlock on the pair.
 */
#include "zevrindb/driver_oracle/thin.hpp"

#include <chrono>
#include <exception>
#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "fair_mutex.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/core/sql_lex_rules.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/factory.hpp"
#include "zevrindb/driver_oracle/types.hpp"

// Test programs define this to make a wire call fail by an exception; the
// program itself never does.
extern "C" __attribute__((weak)) void zevrindb_oracle_test_before_wire_call();

namespace zevrindb::driver_oracle {

namespace {

namespace logging = core::logging;
using core::DbResult;
using core::ZevrinDbError;

constexpr std::string_view kThinLogTarget = "zevrindb_driver_oracle::thin";
// GET_DDL answers a CLOB, which the wire client hands over only as a locator;
// the text comes instead as ordered VARCHAR2 pieces of 1,000 characters, which
// stay within 4,000 bytes in any character set. NULL gives one NULL piece.
constexpr std::string_view kDdlPiecesQuery =
    "WITH d AS (SELECT /*+ MATERIALIZE */ DBMS_METADATA.GET_DDL('TABLE', :1, :2) AS ddl FROM dual) "
    "SELECT DBMS_LOB.SUBSTR(d.ddl, 1000, (LEVEL - 1) * 1000 + 1) AS piece FROM d "
    "CONNECT BY LEVEL <= CEIL(NVL(DBMS_LOB.GETLENGTH(d.ddl), 0) / 1000) ORDER BY LEVEL";
// 100 million characters: far past any table's DDL.
constexpr std::size_t kMaxDdlPieces = 100000;
constexpr std::string_view kResetText =
    "Oracle thin connection was reset by a cancelled or failed operation and can no longer be reused; please reconnect";

// Poisons the session when a wire call is left by an exception: the
// exchange may have stopped half-way, so the session is never reused.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>& poisoned) : poisoned_(poisoned) {}
  ~PoisonOnUnwind() {
    // Comparing with the count from construction means that only an exception thrown during this
    // guard's life poisons the session, not one already in flight. A wire error returned as a
    // value does not trigger it; the callers sort those.
    if (std::uncaught_exceptions() > exceptions_) poisoned_.store(true);
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  std::atomic<bool>& poisoned_;
  int exceptions_ = std::uncaught_exceptions();
};

void before_wire_call() {
  // The symbol is weak, so its address is null unless some program defines the function, and
  // calling it without this test would crash.
  if (zevrindb_oracle_test_before_wire_call != nullptr) zevrindb_oracle_test_before_wire_call();
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // A negative count cast to unsigned would wrap to a huge number, so it becomes 0.
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

// Trimmed; a PL/SQL block keeps its final semicolon, anything else loses
// every trailing one (a blank before them stays).
std::string statement_text(std::string_view sql) {
  // std::isspace is undefined for negative values, which a plain char can hold for bytes above
  // 127, hence the cast.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!sql.empty() && blank(sql.front())) sql.remove_prefix(1);
  while (!sql.empty() && blank(sql.back())) sql.remove_suffix(1);
  // Asked after trimming and before any semicolon is dropped: "BEGIN NULL; END;" keeps its end,
  // while "SELECT 1 FROM dual;;" loses both semicolons.
  if (is_plsql_block(sql)) return std::string(sql);
  while (!sql.empty() && sql.back() == ';') sql.remove_suffix(1);
  return std::string(sql);
}

}  // namespace

// connect_info may be null. The driver then works until its session is lost, and ensure_alive can
// only report the loss, not repair it.
OracleThinDriver::OracleThinDriver(tidewire::Connection conn, std::string current_schema,
                                   std::shared_ptr<const core::ConnectionInfo> connect_info)
    : current_schema_(std::move(current_schema)),
      reconnect_lock_(std::make_unique<FairMutex>()),
      conn_mutex_(std::make_unique<FairMutex>()),
      conn_(std::move(conn)),
      connect_info_(std::move(connect_info)) {}

// Defined where fair_mutex.hpp is included, because destroying the unique_ptr members needs the
// complete FairMutex type.
OracleThinDriver::~OracleThinDriver() = default;

core::DatabaseType OracleThinDriver::database_type() const { return core::DatabaseType::Oracle; }

std::string_view OracleThinDriver::default_schema() const { return current_schema_; }

bool OracleThinDriver::supports_session_pinning() const { return false; }

std::optional<std::string_view> OracleThinDriver::driver_variant() const { return "thin"; }

core::SqlLexicalRules OracleThinDriver::sql_lexical_rules() const { return core::kOracleLexicalRules; }

std::string OracleThinDriver::apply_limit(std::string_view sql, std::uint32_t limit) const {
  return oracle_apply_limit(sql, limit);
}

// The caller must hold reconnect_lock_, must not hold conn_mutex_, and must have checked that
// connect_info_ is not null, as it is dereferenced at once. The new session is opened before conn_
// is touched, so a failed attempt leaves everything as it was.
DbResult<void> OracleThinDriver::reconnect() const {
  auto fresh = create_thin_connection(*connect_info_);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  std::lock_guard conn(*conn_mutex_);
  conn_ = std::move(*fresh);  // the old session closes without a LOGOFF
  return {};
}

// Call it with reconnect_lock_ held, before conn_mutex_ is taken, since reconnect locks that one
// itself. A healthy session costs one atomic read. Otherwise the cause flags are tried in turn: V$
// closure, closure on a query error, lost session.
DbResult<void> OracleThinDriver::ensure_alive() const {
  if (!poisoned_.load()) return {};
  if (closed_on_vstar_.load()) {
    // Neither flag is cleared here, so each later call gets this same message instead of the
    // general reset text.
    if (!connect_info_) {
      return std::unexpected(ZevrinDbError::query(
          "Insufficient privileges: Oracle closed the connection due to V$ access denial. This connection can no "
          "longer be reused; please reconnect to restore service."));
    }
    // When the reconnect fails the flags stay set, so the next call tries again.
    if (auto done = reconnect(); !done) {
      return std::unexpected(ZevrinDbError::query(fmt::format(
          "Insufficient privileges: Oracle closed the connection due to V$ access denial; transparent reconnect "
          "failed: {}",
          done.error().message())));
    }
    // Cleared only once the new session is in place; clearing earlier would let a dead session
    // pass as usable after a failed attempt.
    poisoned_.exchange(false);
    closed_on_vstar_.exchange(false);
    logging::debug(kThinLogTarget, "oracle thin: transparent reconnect after V$ socket close");
    return {};
  }
  if (closed_on_query_error_.load()) {
    if (connect_info_) {
      if (auto done = reconnect(); !done) {
        return std::unexpected(ZevrinDbError::connection(
            fmt::format("Oracle closed the connection for a query error; transparent reconnect failed: {}",
                        done.error().message())));
      }
      poisoned_.exchange(false);
      closed_on_query_error_.exchange(false);
      logging::debug(kThinLogTarget, "oracle thin: transparent reconnect after Oracle-error socket close");
      return {};
    }
    // Without connect_info_ the cause is forgotten but poisoned_ stays set, so this call and the
    // later ones end with kResetText.
    closed_on_query_error_.exchange(false);
  }
  if (session_killed_.load()) {
    if (connect_info_) {
      if (auto done = reconnect(); !done) {
        return std::unexpected(ZevrinDbError::connection(
            fmt::format("Oracle session was lost; transparent reconnect failed: {}", done.error().message())));
      }
      poisoned_.exchange(false);
      session_killed_.exchange(false);
      logging::debug(kThinLogTarget, "oracle thin: transparent reconnect after external session kill");
      return {};
    }
    session_killed_.exchange(false);
  }
  // An exception caught by PoisonOnUnwind sets no cause flag, so it leads here and the session is
  // not replaced, even when connect_info_ is present.
  return std::unexpected(ZevrinDbError::connection(std::string(kResetText)));
}

// Only an error that maps to Connection marks the session as lost, which lets ensure_alive replace
// it on the next call. After any other error mapped here the session stays in use.
ZevrinDbError OracleThinDriver::mapped_and_sorted(const tidewire::Error& error) const {
  ZevrinDbError mapped = map_thin_err(error);
  if (mapped.is<core::errors::Connection>()) {
    poisoned_.exchange(true);
    session_killed_.exchange(true);
  }
  return mapped;
}

DbResult<tidewire::QueryResult> OracleThinDriver::run_query(std::string_view sql, std::vector<tidewire::Value> binds,
                                                            std::size_t max_rows) const {
  return run_on_wire(sql, std::move(binds), max_rows, false);
}

DbResult<tidewire::QueryResult> OracleThinDriver::run_on_wire(std::string_view sql, std::vector<tidewire::Value> binds,
                                                              std::size_t max_rows, bool any_statement) const {
  // Held until the function returns, so the flags for a failure are set before another call can
  // test them.
  std::lock_guard serial(*reconnect_lock_);
  if (auto alive = ensure_alive(); !alive) return std::unexpected(std::move(alive.error()));
  // The level is checked first so that redacting the SQL costs nothing when debug logging is off.
  // Of the binds only their number is logged, not their values.
  if (logging::enabled(logging::Level::Debug, kThinLogTarget)) {
    logging::debug(kThinLogTarget, "oracle run_query",
                   {logging::field("sql", core::redact_credentials(sql)), logging::field("binds", binds.size())});
  }
  tidewire::Result<tidewire::QueryResult> result = [&] {
    // Built before the lock, so it is destroyed after it: on an exception conn_mutex_ is released
    // first and poisoned_ set next, while reconnect_lock_ still keeps other calls out.
    PoisonOnUnwind guard(poisoned_);
    std::lock_guard conn(*conn_mutex_);
    before_wire_call();
    // Any statement commits what it changed, as in thick mode, so a
    // reported change survives a dropped session; a query commits nothing
    // (SELECT ... FOR UPDATE keeps its locks).
    return any_statement ? conn_.execute(sql, std::move(binds), true, max_rows)
                         : conn_.query(sql, std::move(binds), max_rows);
  }();
  if (result) return std::move(*result);
  // This kind of error is taken as the server having closed the connection, so the session is
  // poisoned whichever statement was running. The text of the SQL decides only which cause is
  // recorded.
  if (const auto* dropped = result.error().get_if<tidewire::errors::Message>()) {
    // Upper-casing makes "v$session" count as well as "V$SESSION".
    const bool vstar = core::unicode_upper(sql).find("V$") != std::string::npos;
    logging::warn(kThinLogTarget, "oracle connection closed by server \u2014 poisoning",
                  {logging::field("sql", core::redact_credentials(sql)), logging::field("msg", dropped->text),
                   logging::field("is_vstar", vstar)});
    poisoned_.exchange(true);
    if (vstar) {
      closed_on_vstar_.exchange(true);
      return std::unexpected(ZevrinDbError::query(fmt::format(
          "Insufficient privileges: Oracle closed the connection ({}). This typically occurs when querying V$ "
          "monitoring views without SELECT_CATALOG_ROLE or DBA. Grant the required privilege and reconnect.",
          dropped->text)));
    }
    // The failed statement is not run again. The caller gets this error, and the next call opens a
    // new session if it can.
    closed_on_query_error_.exchange(true);
    return std::unexpected(ZevrinDbError::query(
        fmt::format("Oracle query failed: Oracle closed the connection without providing an error code ({}). The "
                    "session will be reset on the next query.",
                    dropped->text)));
  }
  return std::unexpected(mapped_and_sorted(result.error()));
}

// Takes the same locks and checks as run_on_wire, but here the caller decides about the commit.
// With commit false, the changes stay in the open transaction of this session and are lost if the
// session is.
DbResult<std::uint64_t> OracleThinDriver::run_dml(std::string_view sql, std::vector<tidewire::Value> binds,
                                                  bool commit) const {
  std::lock_guard serial(*reconnect_lock_);
  if (auto alive = ensure_alive(); !alive) return std::unexpected(std::move(alive.error()));
  tidewire::Result<std::uint64_t> result = [&] {
    PoisonOnUnwind guard(poisoned_);
    std::lock_guard conn(*conn_mutex_);
    before_wire_call();
    return conn_.execute_dml_sql(sql, std::move(binds), commit);
  }();
  if (result) return *result;
  return std::unexpected(mapped_and_sorted(result.error()));
}

DbResult<core::ExecutionResult> OracleThinDriver::execute_with_max_rows(std::string_view sql,
                                                                        std::uint32_t max_rows) const {
  const std::string text = statement_text(sql);
  // One call carries one statement (a PL/SQL block is one), and its answer
  // holds one result: several statements are refused rather than sent.
  if (!is_plsql_block(text) && core::statement_texts(text, core::kOracleLexicalRules).size() > 1) {
    return std::unexpected(ZevrinDbError::bad_request(core::one_statement_at_a_time("an Oracle connection")));
  }
  // Taken before run_on_wire, so the reported time includes waiting for the locks and a possible
  // reconnect.
  const auto started = std::chrono::steady_clock::now();
  // Rows or a count by what the server described, whatever leads the text.
  auto result = run_on_wire(text, {}, max_rows, true);
  if (!result) return std::unexpected(std::move(result.error()));
  // No described columns means that the statement returned no rows, so the count is reported
  // instead.
  if (result->columns.empty()) {
    return core::ExecutionResult{core::StatementResult{result->row_count, ms_since(started)}};
  }
  core::QueryResult rows;
  rows.columns = columns_from(result->columns);
  // Must be worked out before the resize below. With max_rows 100 and 150 rows delivered, 100 are
  // kept and truncated is true.
  const bool more = result->has_more_rows || result->rows.size() > max_rows;
  if (result->rows.size() > max_rows) result->rows.resize(max_rows);
  rows.rows = rows_from(result->rows, result->columns);
  // Counts the rows handed back, not those the query could have given; truncated tells whether
  // there were more.
  rows.total_rows = rows.rows.size();
  rows.truncated = more;
  rows.execution_time_ms = ms_since(started);
  return core::ExecutionResult{std::move(rows)};
}

// Sets the layout transforms on the session, then reads the DDL in pieces and joins them. The
// locks are taken anew for each transform and released before run_query, which takes them itself.
DbResult<std::string> OracleThinDriver::get_table_ddl(std::string_view schema, std::string_view table) const {
  for (const std::string_view transform : kDdlTransforms) {
    std::lock_guard serial(*reconnect_lock_);
    // The error is not lost: run_query checks the session again and returns it if there is still
    // no usable one.
    if (!ensure_alive()) break;
    PoisonOnUnwind guard(poisoned_);
    std::lock_guard conn(*conn_mutex_);
    before_wire_call();
    // A transform the user may not set only changes the layout.
    (void)conn_.execute(transform);
  }
  const std::string owner = core::unicode_upper(schema);
  const std::string name = core::unicode_upper(table);
  // The name is bound before the owner, because GET_DDL takes the object name first and the schema
  // second.
  auto pieces =
      run_query(kDdlPiecesQuery, {tidewire::Value::string(name), tidewire::Value::string(owner)}, kMaxDdlPieces);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  // More rows than kMaxDdlPieces would mean a text cut short, so this is an error rather than a
  // partial DDL.
  if (pieces->has_more_rows) {
    return std::unexpected(ZevrinDbError::query(fmt::format("the DDL text of {}.{} is too long to read", owner, name)));
  }
  std::string ddl;
  for (const tidewire::Row& row : pieces->rows) {
    // A NULL piece adds nothing, so an answer made of one NULL piece gives an empty string, not an
    // error.
    if (row.values.empty() || row.values.front().is_null()) continue;
    const auto* piece = row.values.front().get_if<std::string>();
    if (piece == nullptr) {
      return std::unexpected(ZevrinDbError::query(fmt::format("the DDL text of {}.{} could not be read", owner, name)));
    }
    ddl += *piece;
  }
  return std::string(core::trim_white_space(ddl));
}

// Goes through run_query, so testing a lost session also tries to replace it.
DbResult<void> OracleThinDriver::test_connection() const {
  auto result = run_query("SELECT 1 FROM DUAL");
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

// Each failure gives no version, without its reason. The text holds "v$", so if the server drops
// the connection on it, run_on_wire records a V$ closure.
std::optional<std::string> OracleThinDriver::server_version() const {
  auto result = run_query("SELECT banner FROM v$version WHERE ROWNUM <= 1");
  if (!result || result->rows.empty() || result->rows.front().values.empty()) return std::nullopt;
  const auto* banner = result->rows.front().values.front().get_if<std::string>();
  if (banner == nullptr) return std::nullopt;
  return server_version_from_banner(*banner);
}

// Waits for a running statement, since that holds reconnect_lock_. It reports success in any case.
DbResult<void> OracleThinDriver::disconnect() const {
  std::lock_guard reconnect(*reconnect_lock_);
  std::lock_guard conn(*conn_mutex_);
  (void)conn_.close();  // a failed LOGOFF still leaves the session closed
  return {};
}

core::DatabaseMetadata OracleThinDriver::database_metadata() const { return oracle_database_metadata(); }

std::string OracleThinDriver::quote_identifier(std::string_view identifier) const {
  return quote_oracle_ident(identifier);
}

}  // namespace zevrindb::driver_oracle
