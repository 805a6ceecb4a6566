#pragma once

// One SQLite connection and its prepared statements, over the C API.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevrindb/error_sanitize/sql_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zevrindb::driver_sqlite {

using error_sanitize::SqlError;

// A value bound to a "?" parameter.
struct Blob {
  std::vector<std::uint8_t> bytes;
};
using BindValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

class SqliteConnection {
 public:
  // Opens `path` (":memory:" for a private in-memory database), creating the
  // file when `create` and not `read_only`. Every connection has foreign keys on, a 5 s busy
  // time-out, extension loading off and the cancel hook installed. A file
  // that is not a database fails here, not at the first statement.
  static std::expected<std::unique_ptr<SqliteConnection>, SqlError> open(const std::string& path, bool read_only,
                                                                         bool create = true);

  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const noexcept { return db_; }
  // The error of the last failed call on this connection.
  SqlError last_error() const;

  // Stops the statement running now, and any this connection starts until
  // `clear_interrupt`. Safe from another thread while the connection is open.
  void interrupt() noexcept;
  void clear_interrupt() noexcept;
  bool interrupt_pending() const noexcept { return interrupted_.load(std::memory_order_relaxed); }

  // Until end_work_budget, statements stop as interrupted once `deadline`
  // passes, and a lock held elsewhere fails them at once instead of being
  // waited for: for statements run on a thread that must not block.
  void begin_work_budget(std::chrono::steady_clock::time_point deadline) noexcept;
  // Back to the busy time-out; true when the budget stopped a statement.
  bool end_work_budget() noexcept;

  // Runs a text of any number of statements, discarding their rows; gives the
  // rows SQLite counts as changed by them.
  std::expected<std::uint64_t, SqlError> execute_script(std::string_view sql);

  // Why the attach guard denied the statement now failing; last_error
  // answers it in place of SQLite's bare "not authorized".
  void set_refusal(std::string text) { refusal_ = std::move(text); }

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  static int on_progress(void* self);

  sqlite3* db_;
  std::atomic<bool> interrupted_{false};
  std::optional<std::chrono::steady_clock::time_point> work_deadline_;
  bool budget_spent_ = false;
  std::string refusal_;
};

// A prepared statement, finalized when destroyed.
class Statement {
 public:
  // Prepares the first statement of `sql`; `rest` receives what follows it.
  // A text holding no statement (blank, comments) gives an empty Statement.
  static std::expected<Statement, SqlError> prepare(SqliteConnection& conn, std::string_view sql,
                                                    std::string_view* rest = nullptr);

  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  explicit operator bool() const noexcept { return stmt_ != nullptr; }
  sqlite3_stmt* get() const noexcept { return stmt_; }

  std::expected<void, SqlError> bind(std::span<const BindValue> values);
  // True for a row, false at the end.
  std::expected<bool, SqlError> step();
  // Steps to the end, discarding rows; gives the rows SQLite counts as
  // changed by this statement.
  std::expected<std::uint64_t, SqlError> run();
  // Ready to be bound and run again.
  void reset() noexcept;

  int column_count() const;
  // A catalogue column: NULL reads as "" and 0.
  std::string text(int column) const;
  // A catalogue column that may be NULL: none then.
  std::optional<std::string> optional_text(int column) const;
  std::int64_t integer(int column) const;

 private:
  Statement(SqliteConnection* conn, sqlite3_stmt* stmt)
      : conn_(conn), stmt_(stmt), started_(std::chrono::steady_clock::now()) {}
  void finish() noexcept;

  SqliteConnection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::chrono::steady_clock::time_point started_;
};

// Prepares and runs one statement with its parameters, calling `on_row` for
// every row.
template <typename OnRow>
std::expected<void, SqlError> for_each_row(SqliteConnection& conn, std::string_view sql,
                                           std::span<const BindValue> params, OnRow&& on_row) {
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (!*stmt) return {};
  if (auto bound = stmt->bind(params); !bound) return bound;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    on_row(*stmt);
  }
}

// Runs one statement with its parameters; gives the rows it changed.
std::expected<std::uint64_t, SqlError> execute_bound(SqliteConnection& conn, std::string_view sql,
                                                     std::span<const BindValue> params);

}  // namespace zevrindb::driver_sqlite
