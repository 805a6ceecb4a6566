/*
 * Runs SQL text on a connection leased from the shared pool and lets another thread cancel exactly
 * one call. Calls are numbered: a scope object opens each number, a second one ties the leased
 * connection to it, and both are undone in reverse order on return. A cancel handle carries one
 * such number and shares the cancel state with the session, so it can outlive the session. One
 * mutex guards the numbers and the connection pointer.
 */
#include "session.hpp"

#include <algorithm>

#include "errors.hpp"
#include "statements.hpp"

namespace zevrindb::driver_sqlite {

namespace {

constexpr std::size_t kInlineTextLimit = 16 * 1024;

class SqliteCancelHandle final : public core::CancelHandle {
 public:
  SqliteCancelHandle(std::shared_ptr<SessionCancel> target, std::uint64_t call)
      : target_(std::move(target)), call_(call) {}
  void cancel() const override { target_->cancel(call_); }

 private:
  std::shared_ptr<SessionCancel> target_;
  std::uint64_t call_;
};

class CallScope {
 public:
  explicit CallScope(SessionCancel& cancel) : cancel_(cancel) { cancel_.enter(); }
  ~CallScope() { cancel_.leave(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  SessionCancel& cancel_;
};

// Ends the cancel window before the connection goes back to the pool.
class RunningScope {
 public:
  RunningScope(SessionCancel& cancel, SqliteConnection& conn) : cancel_(cancel) { cancel_.attach(conn); }
  ~RunningScope() { cancel_.detach(); }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  SessionCancel& cancel_;
};

}  // namespace

std::uint64_t SessionCancel::ticket() {
  std::lock_guard lock(mutex_);
  // After three finished calls this gives 4, the number enter() will assign next; while call 4
  // runs it is still 4.
  return under_way_ ? calls_ : calls_ + 1;
}

void SessionCancel::cancel(std::uint64_t call) {
  std::lock_guard lock(mutex_);
  // A late cancel is dropped: with calls_ at 4, a cancel of 3 does nothing, nor does one of 4 once
  // leave() has run.
  if (call < calls_ || (call == calls_ && !under_way_)) return;
  cancelled_ = std::max(cancelled_, call);
  // With no connection attached yet, the mark in cancelled_ is enough, because attach() turns it
  // into an interrupt.
  if (call == calls_ && running_ != nullptr) running_->interrupt();
}

void SessionCancel::enter() {
  std::lock_guard lock(mutex_);
  ++calls_;
  under_way_ = true;
}

void SessionCancel::leave() {
  std::lock_guard lock(mutex_);
  under_way_ = false;
}

void SessionCancel::attach(SqliteConnection& conn) {
  std::lock_guard lock(mutex_);
  running_ = &conn;
  // The connection's flag is read before every step, so a call cancelled
  // before it had the connection stops before its first one.
  if (cancelled_ == calls_) {
    conn.interrupt();
  } else {
    conn.clear_interrupt();
  }
}

void SessionCancel::detach() {
  std::lock_guard lock(mutex_);
  // A cancel may land after the last step; its flag would otherwise stop the connection's next
  // user. Cancels take the same mutex, so none reaches the connection once this returns.
  if (running_ != nullptr) running_->clear_interrupt();
  running_ = nullptr;
}

core::DbResult<core::ExecutionResult> SqliteSession::execute_with_max_rows(std::string_view sql,
                                                                           std::uint32_t max_rows) const {
  return execute_with_limits(sql, max_rows, std::nullopt);
}

core::DbResult<core::ExecutionResult> SqliteSession::execute_with_limits(
    std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
  // Opened before waiting for the connection, so a cancel during the wait counts for this call.
  const CallScope call(*cancel_);
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(query_error(lease.error()));
  SqliteConnection& conn = ***lease;
  const RunningScope running(*cancel_, conn);
  return as_query_result(run_sql(conn, sql, max_rows, max_result_bytes));
}

std::optional<core::DbResult<core::ExecutionResult>> SqliteSession::execute_inline(
    std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
  // Preparing is not bounded by the budget: only short texts are taken.
  if (sql.size() > kInlineTextLimit) return std::nullopt;
  auto lease = pool_->try_acquire();
  if (!lease) return std::nullopt;
  // Opened only once the connection is held: a busy pool uses up no number, and a handle taken
  // beforehand still names the next call.
  const CallScope call(*cancel_);
  SqliteConnection& conn = ***lease;
  const RunningScope running(*cancel_, conn);
  auto outcome = run_read_within(conn, sql, max_rows, max_result_bytes,
                                 std::chrono::steady_clock::now() + core::kInlineWorkBudget);
  if (!outcome) return std::nullopt;
  return as_query_result(std::move(*outcome));
}

std::unique_ptr<core::CancelHandle> SqliteSession::cancel_handle() const {
  return std::make_unique<SqliteCancelHandle>(cancel_, cancel_->ticket());
}

void SqliteSession::mark_poisoned() const { poisoned_.store(true); }

// Reports only the mark; the connection is not probed.
bool SqliteSession::is_alive() const { return !poisoned_.load(); }

}  // namespace zevrindb::driver_sqlite
