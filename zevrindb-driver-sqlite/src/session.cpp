#include "session.hpp"

#include "errors.hpp"
#include "statements.hpp"

namespace zevrindb::driver_sqlite {

namespace {

constexpr std::size_t kInlineTextLimit = 16 * 1024;

class SqliteCancelHandle final : public core::CancelHandle {
 public:
  explicit SqliteCancelHandle(std::shared_ptr<SessionCancel> target) : target_(std::move(target)) {}
  void cancel() const override { target_->cancel(); }

 private:
  std::shared_ptr<SessionCancel> target_;
};

// Ends the cancel window before the connection goes back to the pool.
class RunningScope {
 public:
  RunningScope(SessionCancel& cancel, SqliteConnection& conn) : cancel_(cancel) { cancel_.begin(conn); }
  ~RunningScope() { cancel_.end(); }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  SessionCancel& cancel_;
};

}  // namespace

void SessionCancel::cancel() {
  std::lock_guard lock(mutex_);
  if (running_ != nullptr) running_->interrupt();
}

void SessionCancel::begin(SqliteConnection& conn) {
  std::lock_guard lock(mutex_);
  conn.clear_interrupt();
  running_ = &conn;
}

void SessionCancel::end() {
  std::lock_guard lock(mutex_);
  if (running_ != nullptr) running_->clear_interrupt();
  running_ = nullptr;
}

core::DbResult<core::ExecutionResult> SqliteSession::execute_with_max_rows(std::string_view sql,
                                                                           std::uint32_t max_rows) const {
  return execute_with_limits(sql, max_rows, std::nullopt);
}

core::DbResult<core::ExecutionResult> SqliteSession::execute_with_limits(
    std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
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
  SqliteConnection& conn = ***lease;
  const RunningScope running(*cancel_, conn);
  auto outcome = run_read_within(conn, sql, max_rows, max_result_bytes,
                                 std::chrono::steady_clock::now() + core::kInlineWorkBudget);
  if (!outcome) return std::nullopt;
  return as_query_result(std::move(*outcome));
}

std::unique_ptr<core::CancelHandle> SqliteSession::cancel_handle() const {
  return std::make_unique<SqliteCancelHandle>(cancel_);
}

void SqliteSession::mark_poisoned() const { poisoned_.store(true); }

bool SqliteSession::is_alive() const { return !poisoned_.load(); }

}  // namespace zevrindb::driver_sqlite
