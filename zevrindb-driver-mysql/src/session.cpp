/*
 * Runs a session's statements on its pinned connection and lets other threads cancel them. Each
 * execution raises a shared running flag, hands the text to run_statement, lowers the flag and
 * notes when the connection came to rest. The liveness checks measure from that moment. A dead
 * connection, found by a failed statement or by a check, sets a poisoned mark that nothing here
 * clears.
 */
#include "session.hpp"

#include <chrono>

#include <fmt/format.h>

#include "zevrindb/core/call_deadline.hpp"

#include "statement.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_mysql {

namespace {
constexpr std::chrono::seconds kKillWait{1};
}  // namespace

MysqlSession::MysqlSession(std::shared_ptr<const detail::PoolHandle> pool, detail::Lease connection,
                           std::uint64_t connection_id, bool read_only)
    : connection_id_(connection_id),
      pool_(std::move(pool)),
      connection_(std::move(connection)),
      read_only_(read_only),
      running_(std::make_shared<detail::RunningStatement>()) {}

// The gate closes before the connection is let go, so a cancel handle that outlives the session no
// longer acts on its connection id.
MysqlSession::~MysqlSession() {
  gate_.close();
  connection_.detach();
}

core::DbResult<core::ExecutionResult> MysqlSession::execute_with_max_rows(std::string_view sql,
                                                                          std::uint32_t max_rows) const {
  return execute_with_limits(sql, max_rows, std::nullopt);
}

core::DbResult<core::ExecutionResult> MysqlSession::execute_with_limits(
    std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
  {
    // The lock covers only the flag, not the statement; held throughout, it would make a cancel
    // wait for the very statement it should stop.
    std::lock_guard lock(running_->mutex);
    running_->running = true;
  }
  auto result = run_statement(**connection_, sql, max_rows, read_only_, max_result_bytes);
  {
    std::lock_guard lock(running_->mutex);
    running_->running = false;
  }
  rested_since_ = std::chrono::steady_clock::now();
  if (result) return std::move(*result);
  // Only an error that means a dead connection poisons the session; after an ordinary SQL error it
  // stays usable.
  if (error_sanitize::is_dead_mysql_connection(result.error().error)) poisoned_ = true;
  return std::unexpected(statement_error(result.error()));
}

std::unique_ptr<core::CancelHandle> MysqlSession::cancel_handle() const {
  return std::make_unique<MysqlCancelHandle>(pool_, connection_id_, gate_.pass(), running_);
}

void MysqlSession::mark_poisoned() const { poisoned_ = true; }

bool MysqlSession::is_alive() const { return !poisoned_; }

bool MysqlSession::check_connection() const {
  if (poisoned_) return false;
  if ((*connection_)->usable_after_rest(rested_since_)) return true;
  poisoned_ = true;
  return false;
}

std::optional<bool> MysqlSession::check_without_asking() const {
  if (poisoned_) return false;
  const auto usable = (*connection_)->usable_without_asking(rested_since_);
  // Empty means the answer is unknown without asking the server. It does not compare equal to
  // false, so an unknown state does not poison the session.
  if (usable == false) poisoned_ = true;
  return usable;
}

MysqlCancelHandle::MysqlCancelHandle(std::shared_ptr<const detail::PoolHandle> pool, std::uint64_t connection_id,
                                     core::CancelGate::Pass pass, std::shared_ptr<detail::RunningStatement> running)
    : pool_(std::move(pool)), connection_id_(connection_id), pass_(std::move(pass)), running_(std::move(running)) {}

void MysqlCancelHandle::cancel() const {
  pass_.run_if_open([this] {
    std::lock_guard lock(running_->mutex);
    // KILL QUERY names a connection, not a statement, so it is sent only while one is known to
    // run.
    if (!running_->running) return;
    // A server that stopped answering does not take the KILL either: its
    // connection and statement are given up after a second.
    const core::CallDeadline::Scope bounded(std::chrono::steady_clock::now() + kKillWait);
    if (auto other = pool_->acquire()) (void)(**other)->execute(fmt::format("KILL QUERY {}", connection_id_));
  });
}

}  // namespace zevrindb::driver_mysql
