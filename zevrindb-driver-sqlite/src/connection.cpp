#include "connection.hpp"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <utility>

#include "attach_guard.hpp"
#include "log.hpp"
#include "zevrindb/error_sanitize/sql_adapters.hpp"

namespace zevrindb::driver_sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// SQLite calls the cancel hook this often, in virtual-machine instructions.
constexpr int kProgressInterval = 1000;

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

SqlError error_of(int code, sqlite3* db) {
  if (db == nullptr) return error_sanitize::sqlite_error(code, sqlite3_errstr(code));
  return error_sanitize::sqlite_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// Texts longer than SQLite's int lengths are refused as SQLite would refuse them.
std::expected<int, SqlError> length_of(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) return std::unexpected(error_of(SQLITE_TOOBIG, nullptr));
  return static_cast<int>(size);
}

}  // namespace

std::expected<std::unique_ptr<SqliteConnection>, SqlError> SqliteConnection::open(const std::string& path,
                                                                                  bool read_only, bool create) {
  // NOMUTEX: a pooled connection is used by one thread at a time;
  // sqlite3_interrupt is safe from another thread in this mode too.
  const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0)) |
                    SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  std::unique_ptr<SqliteConnection> conn(db == nullptr ? nullptr : new SqliteConnection(db));
  if (rc != SQLITE_OK) return std::unexpected(error_of(rc, db));
  sqlite3_extended_result_codes(db, 1);
  // Never loadable, not even through SQL's load_extension().
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_progress_handler(db, kProgressInterval, &SqliteConnection::on_progress, conn.get());
  install_attach_guard(*conn);
  // schema_version reads the file's header, so a file that is not a database fails now.
  if (auto ready = conn->execute_script("PRAGMA foreign_keys = ON; PRAGMA schema_version"); !ready) {
    return std::unexpected(std::move(ready.error()));
  }
  return conn;
}

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

SqlError SqliteConnection::last_error() const {
  if (!refusal_.empty() && is_guard_denial(db_)) return error_sanitize::sqlite_error(SQLITE_AUTH, refusal_);
  return error_of(sqlite3_errcode(db_), db_);
}

void SqliteConnection::interrupt() noexcept {
  interrupted_.store(true, std::memory_order_relaxed);
  sqlite3_interrupt(db_);
}

void SqliteConnection::clear_interrupt() noexcept { interrupted_.store(false, std::memory_order_relaxed); }

void SqliteConnection::begin_work_budget(std::chrono::steady_clock::time_point deadline) noexcept {
  work_deadline_ = deadline;
  budget_spent_ = false;
  sqlite3_busy_timeout(db_, 0);
}

bool SqliteConnection::end_work_budget() noexcept {
  work_deadline_.reset();
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return std::exchange(budget_spent_, false);
}

int SqliteConnection::on_progress(void* self) {
  auto* conn = static_cast<SqliteConnection*>(self);
  if (conn->interrupted_.load(std::memory_order_relaxed)) return 1;
  if (conn->work_deadline_ && std::chrono::steady_clock::now() >= *conn->work_deadline_) {
    conn->budget_spent_ = true;
    return 1;
  }
  return 0;
}

std::expected<std::uint64_t, SqlError> SqliteConnection::execute_script(std::string_view sql) {
  std::uint64_t changed = 0;
  while (true) {
    auto stmt = Statement::prepare(*this, sql, &sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (!*stmt) return changed;
    auto count = stmt->run();
    if (!count) return std::unexpected(std::move(count.error()));
    changed += *count;
  }
}

std::expected<Statement, SqlError> Statement::prepare(SqliteConnection& conn, std::string_view sql,
                                                      std::string_view* rest) {
  const auto length = length_of(sql.size());
  if (!length) return std::unexpected(length.error());
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(conn.handle(), sql.data(), *length, &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
  if (rest != nullptr)
    *rest = tail == nullptr ? std::string_view() : sql.substr(static_cast<std::size_t>(tail - sql.data()));
  return Statement(&conn, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_), stmt_(std::exchange(other.stmt_, nullptr)), started_(other.started_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    finish();
    conn_ = other.conn_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    started_ = other.started_;
  }
  return *this;
}

Statement::~Statement() { finish(); }

void Statement::finish() noexcept {
  if (stmt_ == nullptr) return;
  log_if_slow(sqlite3_sql(stmt_), std::chrono::steady_clock::now() - started_);
  sqlite3_finalize(std::exchange(stmt_, nullptr));
}

std::expected<void, SqlError> Statement::bind(std::span<const BindValue> values) {
  int index = 0;
  for (const BindValue& value : values) {
    ++index;
    int rc = SQLITE_OK;
    std::visit(Overloaded{
                   [&](std::monostate) { rc = sqlite3_bind_null(stmt_, index); },
                   [&](std::int64_t v) { rc = sqlite3_bind_int64(stmt_, index, v); },
                   [&](double v) { rc = sqlite3_bind_double(stmt_, index, v); },
                   [&](const std::string& v) {
                     rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                   },
                   [&](const Blob& v) {
                     // An empty vector's data() may be null, which SQLite would bind as NULL.
                     rc = v.bytes.empty()
                              ? sqlite3_bind_zeroblob(stmt_, index, 0)
                              : sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
                   },
               },
               value);
    if (rc != SQLITE_OK) return std::unexpected(conn_->last_error());
  }
  return {};
}

std::expected<bool, SqlError> Statement::step() {
  // sqlite3_interrupt reaches only statements already running, and the
  // progress handler only statements long enough to call it.
  if (conn_->interrupt_pending()) return std::unexpected(error_of(SQLITE_INTERRUPT, nullptr));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(conn_->last_error());
}

std::expected<std::uint64_t, SqlError> Statement::run() {
  sqlite3* db = conn_->handle();
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
  }
  // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE run
  // on the connection, so it is read only when this statement changed rows.
  if (sqlite3_total_changes64(db) == before) return 0;
  return static_cast<std::uint64_t>(sqlite3_changes64(db));
}

void Statement::reset() noexcept {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(stmt_, column);
  if (bytes == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::expected<std::uint64_t, SqlError> execute_bound(SqliteConnection& conn, std::string_view sql,
                                                     std::span<const BindValue> params) {
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (!*stmt) return 0;
  if (auto bound = stmt->bind(params); !bound) return std::unexpected(std::move(bound.error()));
  return stmt->run();
}

}  // namespace zevrindb::driver_sqlite
