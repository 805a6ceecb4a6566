/*
 * Runs SQL text on a SQLite database file through the sqlite3 C API. The driver and each session
 * open a connection of their own, and both send their text to run_text under their own mutex,
 * which steps the statements in turn and keeps the last outcome. Cancelling does not take that
 * mutex, since a running statement holds it: sqlite3_interrupt is called from outside, and a
 * session's handles reach it through a gate that closes before the connection does. Operations on
 * tables and rows return a not-supported error.
 */
#include "sqlite_file_driver.hpp"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

namespace zevrindb::ops::query::testing {
namespace {

using core::DbResult;
using core::ExecutionResult;

sqlite3* open_file(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // FULLMUTEX puts the connection in serialized mode, so that calls from several threads on the
  // same handle are allowed.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still gives a handle, which carries the error text and has to be
    // closed; it is null only when no memory could be had for it. The message is copied first
    // because its buffer belongs to the connection.
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path.string() + ": " + message);
  }
  // While another connection holds a lock on the file, a statement retries for up to 5 seconds
  // before it fails as busy.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

core::CellValue cell(sqlite3_stmt* statement, int column) {
  // SQLite types each value, not each column, so the type is asked for every cell; one column can
  // give an integer in one row and text in the next.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return core::CellValue::integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return core::CellValue::floating(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
      return core::CellValue::text(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    case SQLITE_BLOB: {
      // A zero-length blob comes back as a null pointer with a byte count of 0, which makes an
      // empty span.
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      return core::CellValue::bytes(
          std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
    }
    default:
      return core::CellValue::null();
  }
}

// Runs every statement of the text; the last one that gives columns, or the
// changes of the last statement, is the result.
DbResult<ExecutionResult> run_text(sqlite3* db, std::string_view sql, std::uint32_t max_rows) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<core::QueryResult> rows;
  const char* tail = sql.data();
  const char* const end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* statement = nullptr;
    const char* next = nullptr;
    // Compiles just the first statement and points next at what follows it: for "A; B" the first
    // pass compiles A and leaves " B". The length is passed because a string_view need not end in
    // a NUL. An error here ends the run, but statements that already ran are not undone by this
    // function.
    if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &statement, &next) != SQLITE_OK) {
      return std::unexpected(core::ZevrinDbError::query(sqlite3_errmsg(db)));
    }
    // Moved on before the blank check below, or the continue would compile the same blank text
    // forever.
    tail = next;
    if (statement == nullptr) continue;  // blank or comment
    const int columns = sqlite3_column_count(statement);
    core::QueryResult result;
    for (int c = 0; c < columns; ++c) {
      // SQLite gives no declared type for an expression such as count(*), so the pointer can be
      // null.
      const char* type = sqlite3_column_decltype(statement, c);
      result.columns.push_back(core::Column{.name = sqlite3_column_name(statement, c),
                                            .data_type = type ? type : "",
                                            .nullable = true,
                                            .default_value = std::nullopt,
                                            .is_primary_key = false});
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      // Tested after a further row has been fetched, so truncated means that more rows exist. With
      // max_rows 2, a result of two rows ends normally; a third row sets the flag and is dropped.
      if (result.rows.size() == max_rows) {
        result.truncated = true;
        break;
      }
      core::Row row;
      for (int c = 0; c < columns; ++c) row.push_back(cell(statement, c));
      result.rows.push_back(std::move(row));
    }
    // A truncated read leaves the loop with SQLITE_ROW and is no error. An interrupted statement
    // does end up here, and its message is copied before finalize can touch the connection's error
    // state.
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
      std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(statement);
      return std::unexpected(core::ZevrinDbError::query(std::move(message)));
    }
    sqlite3_finalize(statement);
    if (columns > 0) {
      result.total_rows = result.rows.size();
      rows = std::move(result);
    } else {
      // Rows of an earlier statement give way to a later one without columns: "SELECT 1; DELETE
      // FROM t" reports the changes, not the row.
      rows.reset();
    }
  }
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  if (rows) {
    rows->execution_time_ms = elapsed;
    return ExecutionResult{std::move(*rows)};
  }
  return ExecutionResult{core::StatementResult{static_cast<std::uint64_t>(sqlite3_changes64(db)), elapsed}};
}

// Holds the connection as a bare pointer and does not keep it open, so the interrupt goes through
// the pass taken from the session's gate.
class InterruptHandle final : public core::CancelHandle {
 public:
  InterruptHandle(sqlite3* db, core::CancelGate::Pass pass) : db_(db), pass_(std::move(pass)) {}
  void cancel() const override {
    pass_.run_if_open([&] { sqlite3_interrupt(db_); });
  }

 private:
  sqlite3* db_;
  core::CancelGate::Pass pass_;
};

core::ZevrinDbError refuse(std::string_view operation) {
  return core::ZevrinDbError::not_supported(fmt::format("{} on the test driver", operation));
}

}  // namespace

// Opens from the member path_, since the parameter has been moved from by then. This relies on
// path_ being declared before db_.
SqliteFileDriver::SqliteFileDriver(std::filesystem::path path, bool applies_limits)
    : path_(std::move(path)), applies_limits_(applies_limits), db_(open_file(path_)) {}

SqliteFileDriver::~SqliteFileDriver() { sqlite3_close(db_); }

// Takes no lock: the statement to be stopped holds mutex_, and waiting for it would defeat the
// call.
void SqliteFileDriver::interrupt() const { sqlite3_interrupt(db_); }

std::shared_ptr<SqliteFileSession> SqliteFileDriver::open_file_session() const {
  return std::make_shared<SqliteFileSession>(path_);
}

DbResult<ExecutionResult> SqliteFileDriver::execute_with_max_rows(std::string_view sql, std::uint32_t max_rows) const {
  // Error text and change counts are kept per connection, so two texts running at once could read
  // each other's.
  std::lock_guard lock(mutex_);
  return run_text(db_, sql, max_rows);
}

DbResult<std::unique_ptr<core::DbSession>> SqliteFileDriver::open_session() const {
  return std::make_unique<SqliteFileSession>(path_);
}

std::string SqliteFileDriver::apply_limit(std::string_view sql, std::uint32_t limit) const {
  if (!applies_limits_) return std::string(sql);
  return DatabaseDriver::apply_limit(sql, limit);
}

// Doubles each quote inside the name, so a"b becomes "a""b".
std::string SqliteFileDriver::quote_identifier(std::string_view identifier) const {
  std::string out = "\"";
  for (const char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

core::DatabaseMetadata SqliteFileDriver::database_metadata() const { return {}; }

// The constructor has already opened the file or thrown, so there is nothing left to test;
// disconnect likewise leaves the connection open until the destructor.
DbResult<void> SqliteFileDriver::test_connection() const { return {}; }
DbResult<void> SqliteFileDriver::disconnect() const { return {}; }
DbResult<std::vector<std::string>> SqliteFileDriver::list_schemas() const { return std::vector<std::string>{"main"}; }
DbResult<std::vector<core::Table>> SqliteFileDriver::list_tables(std::string_view) const {
  return std::unexpected(refuse("list_tables"));
}
DbResult<std::vector<core::Column>> SqliteFileDriver::get_columns(std::string_view, std::string_view) const {
  return std::unexpected(refuse("get_columns"));
}
DbResult<std::vector<core::Constraint>> SqliteFileDriver::get_constraints(std::string_view, std::string_view) const {
  return std::unexpected(refuse("get_constraints"));
}
DbResult<std::vector<core::ForeignKey>> SqliteFileDriver::get_foreign_keys(std::string_view, std::string_view) const {
  return std::unexpected(refuse("get_foreign_keys"));
}
DbResult<std::vector<core::Index>> SqliteFileDriver::get_indexes(std::string_view, std::string_view) const {
  return std::unexpected(refuse("get_indexes"));
}
DbResult<core::QueryResult> SqliteFileDriver::get_rows(std::string_view, std::string_view,
                                                       const core::RowQueryOptions&) const {
  return std::unexpected(refuse("get_rows"));
}
DbResult<std::uint64_t> SqliteFileDriver::count_rows(std::string_view, std::string_view,
                                                     std::span<const core::Filter>) const {
  return std::unexpected(refuse("count_rows"));
}
DbResult<void> SqliteFileDriver::insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const {
  return std::unexpected(refuse("insert_row"));
}
DbResult<void> SqliteFileDriver::update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                            const core::json::JsonObject&) const {
  return std::unexpected(refuse("update_row"));
}
DbResult<void> SqliteFileDriver::delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const {
  return std::unexpected(refuse("delete_row"));
}
DbResult<void> SqliteFileDriver::create_table(std::string_view, std::string_view,
                                              std::span<const core::ColumnDefinition>) const {
  return std::unexpected(refuse("create_table"));
}

SqliteFileSession::SqliteFileSession(const std::filesystem::path& path) : db_(open_file(path)) {}

SqliteFileSession::~SqliteFileSession() {
  // Closed first, because a cancel handle may outlive the session and would otherwise interrupt a
  // connection that is gone.
  gate_.close();
  sqlite3_close(db_);
}

DbResult<ExecutionResult> SqliteFileSession::execute_with_max_rows(std::string_view sql, std::uint32_t max_rows) const {
  std::lock_guard lock(mutex_);
  return run_text(db_, sql, max_rows);
}

std::unique_ptr<core::CancelHandle> SqliteFileSession::cancel_handle() const {
  return std::make_unique<InterruptHandle>(db_, gate_.pass());
}

// Only sets an atomic flag, without mutex_, so it returns even while a statement is stuck;
// is_alive reads the same flag and does not ask the connection.
void SqliteFileSession::mark_poisoned() const { poisoned_ = true; }

bool SqliteFileSession::is_alive() const { return !poisoned_; }

}  // namespace zevrindb::ops::query::testing
