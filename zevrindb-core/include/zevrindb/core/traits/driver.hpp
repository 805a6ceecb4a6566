#pragma once

// The interfaces every database kind implements: `DatabaseDriver` (an open
// connection, usually a pool), `DbSession` (one pinned server session) and
// `CancelHandle` (stops the statement running on a session).
//
// Run-time shape: every operation is a synchronous, thread-safe call that
// blocks on its client library and returns `std::expected<T, ZevrinDbError>`;
// the engine runs them on its blocking pool. Operations take the object by
// const reference, as they are shared between threads; implementations guard
// their own state. Schema and table arguments are names as the user sees them
// (drivers quote them with `quote_identifier`).
//
// Operations marked "default" have a body here that an implementation may
// keep. Defaults that refuse return NotSupported with "{operation} on {kind}",
// {kind} being the Debug name of the driver's DatabaseType, so the user reads
// "Not supported: get_table_ddl on MongoDb".

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/document_command.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/sql_lex_rules.hpp"

namespace zevrindb::core {

template <typename T>
using DbResult = std::expected<T, ZevrinDbError>;

// Per table of a batch request, in request order: (table name, its items).
template <typename T>
using TableBatch = std::vector<std::pair<std::string, std::vector<T>>>;

// The query-language family a driver speaks; it picks the safety classifier.
enum class DbParadigm : std::uint8_t {
  Relational = 0,  // SQL, classified with `sql_lexical_rules`
  Document = 1,    // document commands, classified through `document_command`
  KeyValue = 2,    // key-value statements
};

// The row cap that `execute` applies.
inline constexpr std::uint32_t kDefaultMaxRows = 10'000;

// Adds a row-limit clause on a line of its own to a SELECT or WITH statement
// that has none: `sql` trimmed, its trailing ";" removed, a line feed and
// `clause`. Leading comments (as `rules` reads them) do not hide the first
// word. The text comes back unchanged when, after Unicode trimming,
// upper-casing and collapsing blanks, it does not start with SELECT or WITH,
// has a word LIMIT anywhere, holds FETCH FIRST / FETCH NEXT, or a locking
// clause (FOR UPDATE, FOR NO KEY UPDATE, FOR SHARE, FOR KEY SHARE, LOCK IN
// SHARE MODE).
std::string append_limit_suffix(std::string_view sql, std::string_view clause,
                                const SqlLexicalRules& rules = kDefaultLexicalRules);

// Stops the statement running on the session the handle came from. Called
// from another thread than the one blocked in that statement; reports nothing.
//
// Contract for implementations: a cancel reaches the statement of the
// session that made the handle and nothing else. Once that session is
// dropped, or has given its connection back to a pool, `cancel` does nothing:
// the connection may already run another caller's statement, which a late
// cancel must never stop. `CancelGate` below is the tool for this: the
// session owns the gate and closes it before its connection goes back; the
// handle signals the server only through the gate.
class CancelHandle {
 public:
  virtual ~CancelHandle() = default;
  virtual void cancel() const = 0;
};

namespace detail {
struct CancelGateState {
  std::mutex mutex;
  bool open = true;
};
}  // namespace detail

// Ties cancel handles to their session's hold on a connection.
class CancelGate {
 public:
  // What a handle keeps: a share of the gate, never of the session.
  class Pass {
   public:
    // Runs `signal` while the gate is open and keeps it open until `signal`
    // returns, so the session cannot give its connection back meanwhile.
    // False, without running it, once the gate is closed.
    template <typename F>
    bool run_if_open(F&& signal) const {
      std::lock_guard lock(state_->mutex);
      if (!state_->open) return false;
      std::forward<F>(signal)();
      return true;
    }

   private:
    friend class CancelGate;
    explicit Pass(std::shared_ptr<detail::CancelGateState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::CancelGateState> state_;
  };

  CancelGate();
  ~CancelGate();  // closes
  CancelGate(const CancelGate&) = delete;
  CancelGate& operator=(const CancelGate&) = delete;

  // Called before the connection goes back to its pool: waits for a cancel in
  // progress to finish; no cancel runs afterwards.
  void close() noexcept;
  Pass pass() const { return Pass(state_); }

 private:
  std::shared_ptr<detail::CancelGateState> state_;
};

// One server session pinned out of a driver: statements run on it one after
// another see the same server session. Its owner runs one statement at a time.
class AwaitedStatements;
class ConnectionCheck;
class InlineStatements;

class DbSession {
 public:
  virtual ~DbSession() = default;

  // The session's further abilities, where it has them (default: none).
  // Asked before every statement, where a cross-cast to each cost more than
  // the rest of the checks.
  virtual const InlineStatements* inline_statements() const noexcept { return nullptr; }
  virtual const AwaitedStatements* awaited_statements() const noexcept { return nullptr; }
  virtual const ConnectionCheck* connection_check() const noexcept { return nullptr; }

  virtual DbResult<ExecutionResult> execute_with_max_rows(std::string_view sql, std::uint32_t max_rows) const = 0;
  // Default: execute_with_max_rows with the same text and cap; the byte budget is not used.
  virtual DbResult<ExecutionResult> execute_with_limits(std::string_view sql, std::uint32_t max_rows,
                                                        std::optional<std::uint64_t> max_result_bytes) const;
  // Default: none.
  virtual std::unique_ptr<CancelHandle> cancel_handle() const;
  // Records that the session must not be reused. Default: does nothing.
  virtual void mark_poisoned() const;
  // Default: true.
  virtual bool is_alive() const;
};

// How far a run of statements got: the first `ran` succeeded; when that is
// short of all, `failure` is the next one's error and none after it ran.
struct StatementsRun {
  std::size_t ran = 0;
  std::optional<ZevrinDbError> failure;
};

// The writes of one transaction, on a connection that the driver holds for
// it alone. Valid only inside the work that received it.
class TableWriter {
 public:
  virtual ~TableWriter() = default;
  virtual DbResult<void> execute(std::string_view sql) const = 0;
  // The statements in order, each one statement as execute takes it,
  // stopping at the first failure. A writer whose client can send many
  // before reading their answers (a pipeline, multi-statement text) does;
  // by default each is an execute of its own.
  virtual StatementsRun execute_each(std::span<const std::string_view> statements) const;
  // The same bound insert as DatabaseDriver::insert_row.
  virtual DbResult<void> insert_row(std::string_view schema, std::string_view table,
                                    const json::JsonObject& values) const = 0;
  // Many rows at once; a writer with a bulk path (COPY, multi-row INSERT, one
  // reused statement) uses it when the rows share one column list. Stops at
  // the first refusal. The string values of `binary_columns` are `\x` and
  // lowercase hex digits, already checked, and are stored as those bytes.
  virtual DbResult<void> insert_rows(std::string_view schema, std::string_view table,
                                     std::span<const json::JsonObject* const> rows,
                                     std::span<const std::string> binary_columns = {}) const {
    (void)binary_columns;
    for (const json::JsonObject* row : rows) {
      if (auto done = insert_row(schema, table, *row); !done) return done;
    }
    return {};
  }
};

// Whether two rows name the same columns in the same order.
bool same_column_list(const json::JsonObject& a, const json::JsonObject& b);

// The bytes of a `\x` + hex text (either letter case); none when it is not one.
std::optional<std::string> bytes_from_hex_text(std::string_view text);

using TableWork = std::function<DbResult<void>(const TableWriter&)>;

// What can name one row of a table: its columns, the primary key's marked, and
// its unique keys over NOT NULL columns only.
struct RowIdentity {
  std::vector<Column> columns;                        // in table order; none: the database has no such table
  std::vector<std::vector<std::string>> unique_keys;  // each in key order; not the primary key
};

// A table's identity from its columns and its unique keys: the keys with an
// empty or nullable column (a NULL would let rows repeat) and the primary
// key's own are left out.
RowIdentity row_identity_of(std::vector<Column> columns, std::vector<std::vector<std::string>> unique_keys);

// What a page of a table's rows is planned from: its columns (names, types,
// keys) and the unique indexes that can order it. Read once and kept by a
// caller that pages the same table again.
struct TableFacts {
  std::vector<Column> columns;       // in table order; none: the database has no such table
  std::vector<Index> order_indexes;  // as the driver's page order reads them
  // Where the database numbers its schema changes (SQLite): the number the
  // facts were read at. A page from facts of another number fails, since
  // there a name the table no longer has need not fail on its own.
  std::optional<std::int64_t> catalogue_version;
  friend bool operator==(const TableFacts&, const TableFacts&) = default;
};

// NotFound "table {table} in schema {schema}".
ZevrinDbError table_not_found(std::string_view schema, std::string_view table);

class DatabaseDriver {
 public:
  virtual ~DatabaseDriver() = default;

  /* 0 */ virtual DatabaseType database_type() const = 0;
  /* 1 */ virtual DbResult<void> test_connection() const = 0;
  /* 2 */ virtual DbResult<void> disconnect() const = 0;
  /* 3 */ virtual DbResult<std::vector<std::string>> list_schemas() const = 0;
  /* 4 */ virtual DbResult<std::vector<Table>> list_tables(std::string_view schema) const = 0;
  /* 5 */ virtual DbResult<std::vector<Column>> get_columns(std::string_view schema, std::string_view table) const = 0;
  /* 6 */ virtual DbResult<std::vector<Constraint>> get_constraints(std::string_view schema,
                                                                    std::string_view table) const = 0;
  /* 7 */ virtual DbResult<std::vector<ForeignKey>> get_foreign_keys(std::string_view schema,
                                                                     std::string_view table) const = 0;
  /* 8 */ virtual DbResult<std::vector<Index>> get_indexes(std::string_view schema, std::string_view table) const = 0;
  // Default: execute_with_max_rows with a cap of kDefaultMaxRows.
  /* 9 */ virtual DbResult<ExecutionResult> execute(std::string_view sql) const;
  /* 10 */ virtual DbResult<ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                                   std::uint32_t max_rows) const = 0;
  // `max_result_bytes` budgets the result's compact JSON size (json_len).
  // Default: execute_with_max_rows with the same text and cap; the budget is not used.
  /* 11 */ virtual DbResult<ExecutionResult> execute_with_limits(std::string_view sql, std::uint32_t max_rows,
                                                                 std::optional<std::uint64_t> max_result_bytes) const;
  // Default: true.
  /* 12 */ virtual bool supports_session_pinning() const;
  // A fixed name of the implementation variant. Default: none.
  /* 13 */ virtual std::optional<std::string_view> driver_variant() const;
  // Never an error. Default: none.
  /* 14 */ virtual std::optional<std::string> server_version() const;
  // Default: NotSupported "session pinning on {kind}".
  /* 15 */ virtual DbResult<std::unique_ptr<DbSession>> open_session() const;
  // Default: NotSupported "seed_from_sql on {kind}".
  /* 16 */ virtual DbResult<void> seed_from_sql(std::string_view script) const;
  /* 17 */ virtual DbResult<QueryResult> get_rows(std::string_view schema, std::string_view table,
                                                  const RowQueryOptions& options) const = 0;
  /* 18 */ virtual DbResult<std::uint64_t> count_rows(std::string_view schema, std::string_view table,
                                                      std::span<const Filter> filters) const = 0;
  // Values keyed by column name.
  /* 19 */ virtual DbResult<void> insert_row(std::string_view schema, std::string_view table,
                                             const json::JsonObject& values) const = 0;
  // The same insert, with the string values of `binary_columns` (`\x` and
  // lowercase hex digits, already checked) stored as those bytes, outside any
  // transaction of the caller's. Default: insert_row, for servers that read
  // that text as bytes themselves.
  virtual DbResult<void> insert_row_with_bytes(std::string_view schema, std::string_view table,
                                               const json::JsonObject& values,
                                               std::span<const std::string> binary_columns) const {
    (void)binary_columns;
    return insert_row(schema, table, values);
  }
  /* 20 */ virtual DbResult<void> update_row(std::string_view schema, std::string_view table, const PrimaryKey& key,
                                             const json::JsonObject& values) const = 0;
  /* 21 */ virtual DbResult<void> delete_row(std::string_view schema, std::string_view table,
                                             const PrimaryKey& key) const = 0;
  // Default: what list_schemas answers, errors included.
  /* 22 */ virtual DbResult<std::vector<std::string>> list_databases() const;
  // Batch defaults: the single-table operation for each name in list order;
  // the answer in request order; the first error ends the batch with no
  // partial result; an empty list makes no call.
  /* 23 */ virtual DbResult<TableBatch<Column>> get_columns_batch(std::string_view schema,
                                                                  std::span<const std::string> tables) const;
  /* 24 */ virtual DbResult<TableBatch<ForeignKey>> get_foreign_keys_batch(std::string_view schema,
                                                                           std::span<const std::string> tables) const;
  /* 25 */ virtual DbResult<TableBatch<Index>> get_indexes_batch(std::string_view schema,
                                                                 std::span<const std::string> tables) const;
  /* 26 */ virtual DbResult<void> create_table(std::string_view schema, std::string_view table,
                                               std::span<const ColumnDefinition> columns) const = 0;
  // Makes the schema the driver's current one. Default: success, nothing done.
  /* 27 */ virtual DbResult<void> set_schema(std::string_view schema) const;
  // A statement that makes the schema current on a session. Default: none.
  /* 28 */ virtual std::optional<std::string> schema_context_sql(std::string_view schema) const;
  // Default: success with no text.
  /* 29 */ virtual DbResult<std::optional<std::string>> get_view_definition(std::string_view schema,
                                                                            std::string_view view) const;
  // Default: NotSupported "get_table_ddl on {kind}".
  /* 30 */ virtual DbResult<std::string> get_table_ddl(std::string_view schema, std::string_view table) const;
  // Default: Relational.
  /* 31 */ virtual DbParadigm db_paradigm() const;
  // Default: "SQL".
  /* 32 */ virtual std::string_view native_query_language() const;
  // A starter statement for a new editor. Default: empty.
  /* 33 */ virtual std::string_view query_template() const;
  /* 34 */ virtual DatabaseMetadata database_metadata() const = 0;
  // The database name to show for the connection. Default: none.
  /* 35 */ virtual std::optional<std::string> display_database() const;
  /* 36 */ virtual std::string quote_identifier(std::string_view identifier) const = 0;
  /* 37 */ virtual std::string_view default_schema() const = 0;
  // Default: append_limit_suffix with "LIMIT {limit}".
  /* 38 */ virtual std::string apply_limit(std::string_view sql, std::uint32_t limit) const;
  // Default: kDefaultLexicalRules (backslash escapes possible, all else off).
  /* 39 */ virtual SqlLexicalRules sql_lexical_rules() const;
  // Default: none.
  /* 40 */ virtual std::optional<DocumentCommand> document_command(std::string_view statement) const;
  // Runs `work` in one transaction on a connection of its own (never one a
  // pinned session holds, where the user may keep a transaction open):
  // committed when `work` succeeds, rolled back when it fails, `work`'s error
  // then coming back unchanged. A table whose storage cannot roll back is
  // refused with NotSupported before `work` runs.
  // Default: NotSupported "write_table_transaction on {kind}".
  /* 41 */ virtual DbResult<void> write_table_transaction(std::string_view schema, std::string_view table,
                                                          const TableWork& work) const;
  // The table's row identity. Default: get_columns, and the Unique
  // constraints of get_constraints whose columns are all NOT NULL.
  /* 42 */ virtual DbResult<RowIdentity> row_identity(std::string_view schema, std::string_view table) const;
  // update_row and delete_row in a transaction of their own that is committed
  // only when the statement touched exactly one row and rolled back otherwise;
  // the number of rows it touched (for an update, the rows it matched, whether
  // their values changed or not). None matching is no error here. Where the
  // rows cannot be given back (no transactions for the driver or the table),
  // NotSupported before anything is sent.
  // Default: NotSupported "update_one_row on {kind}" / "delete_one_row on {kind}".
  /* 43 */ virtual DbResult<std::uint64_t> update_one_row(std::string_view schema, std::string_view table,
                                                          const PrimaryKey& key, const json::JsonObject& values) const;
  /* 44 */ virtual DbResult<std::uint64_t> delete_one_row(std::string_view schema, std::string_view table,
                                                          const PrimaryKey& key) const;
  // The facts get_rows reads before every page, for a caller that keeps them.
  // Default: NotSupported "table_facts on {kind}" (each page reads its own).
  /* 45 */ virtual DbResult<TableFacts> table_facts(std::string_view schema, std::string_view table) const;
  // get_rows and count_rows planned from `facts` instead of the catalogue:
  // only the statement itself is sent. Defaults: get_rows and count_rows.
  /* 46 */ virtual DbResult<QueryResult> get_rows_with(std::string_view schema, std::string_view table,
                                                       const RowQueryOptions& options, const TableFacts& facts) const;
  /* 47 */ virtual DbResult<std::uint64_t> count_rows_with(std::string_view schema, std::string_view table,
                                                           std::span<const Filter> filters,
                                                           const TableFacts& facts) const;
};

}  // namespace zevrindb::core
