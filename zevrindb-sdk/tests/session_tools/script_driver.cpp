/*
 * Plays a database server whose answers are fixed by the statement text. The driver and the
 * sessions it opens pass each statement to one function, which logs it and then returns an error,
 * blocks, or answers with a single integer row. They all share one log object: its mutex guards
 * the lines, the release flag and the session counter, and its condition variable lets a test wait
 * for a statement to start and then release or cancel it.
 */
#include "session_tools/script_driver.hpp"

#include <chrono>

namespace zevrindb::sdk::session_tools_testing {

namespace {

core::ExecutionResult number_cell(std::int64_t value) {
  core::QueryResult rows;
  core::Column column;
  column.name = "n";
  column.data_type = "int8";
  rows.columns.push_back(std::move(column));
  rows.rows.push_back({core::CellValue::integer(value)});
  return core::ExecutionResult{std::move(rows)};
}

class ScriptCancel final : public core::CancelHandle {
 public:
  ScriptCancel(std::shared_ptr<ScriptLog> log, std::shared_ptr<std::atomic<bool>> cancelled)
      : log_(std::move(log)), cancelled_(std::move(cancelled)) {}
  void cancel() const override {
    // The flag is set before the wake-up, and wake_all takes the log's mutex, so a waiter either
    // sees the flag in its check or is already asleep and gets the notification.
    cancelled_->store(true);
    log_->wake_all();
  }

 private:
  std::shared_ptr<ScriptLog> log_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

core::DbResult<core::ExecutionResult> run_script(ScriptLog& log, const std::string& who, std::string_view sql,
                                                 std::int64_t number, const std::atomic<bool>& cancelled) {
  // Logged before any blocking, so wait_for can tell a test that the statement has started.
  log.add(who + ": " + std::string(sql));
  if (sql == "SELECT 'hold'" && !log.block(cancelled, false)) {
    return std::unexpected(core::ZevrinDbError::query("canceling statement due to user request"));
  }
  // fetch_sub returns the old value: with a counter of 1 the first match gets 1 and fails, the
  // second gets 0 and passes, leaving -1. The prefix is tested first, so other statements don't
  // use the counter up.
  if (sql.starts_with("SCHEMA fail") && log.schema_failures.fetch_sub(1) > 0) {
    return std::unexpected(core::ZevrinDbError::query("schema statement failed"));
  }
  if (sql.starts_with("SCHEMA slow") && log.slow_statements.fetch_sub(1) > 0 && !log.block(cancelled, true)) {
    return std::unexpected(core::ZevrinDbError::query("canceling statement due to user request"));
  }
  return number_cell(number);
}

class ScriptSession final : public core::DbSession {
 public:
  ScriptSession(std::shared_ptr<ScriptLog> log, std::string who, int number)
      : log_(std::move(log)), who_(std::move(who)), number_(number) {}

  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql, std::uint32_t) const override {
    // Clears a cancel left from an earlier statement, so the session can run again.
    cancelled_->store(false);
    return run_script(*log_, who_, sql, number_, *cancelled_);
  }
  std::unique_ptr<core::CancelHandle> cancel_handle() const override {
    return std::make_unique<ScriptCancel>(log_, cancelled_);
  }

 private:
  std::shared_ptr<ScriptLog> log_;
  std::string who_;
  int number_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

void ScriptLog::add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  changed_.notify_all();
}

std::vector<std::string> ScriptLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool ScriptLog::wait_for(std::string_view prefix) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
    for (const auto& line : lines_) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  });
}

void ScriptLog::release_held() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void ScriptLog::wake_all() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

bool ScriptLog::block(const std::atomic<bool>& cancelled, bool until_cancel_only) {
  std::unique_lock lock(mutex_);
  // Passing until_cancel_only makes the wait ignore released_, which stays true once set.
  changed_.wait(lock, [&] { return cancelled.load() || (!until_cancel_only && released_); });
  return !cancelled.load();
}

core::DbResult<std::unique_ptr<core::DbSession>> ScriptDriver::open_session() const {
  int number = 0;
  {
    // The scope ends the lock before add, which takes the same non-recursive mutex and would
    // deadlock.
    std::lock_guard lock(log_->mutex_);
    number = ++log_->next_session_;
  }
  log_->add(name_ + std::to_string(number) + ": open");
  return std::make_unique<ScriptSession>(log_, name_ + std::to_string(number), number);
}

core::DbResult<void> ScriptDriver::set_schema(std::string_view schema) const {
  if (log_->refuse_schema.load()) {
    return std::unexpected(core::ZevrinDbError::query("Failed to switch schema: no schema " + std::string(schema)));
  }
  return {};
}

std::optional<std::string> ScriptDriver::schema_context_sql(std::string_view schema) const {
  return "SCHEMA " + std::string(schema);
}

core::DbResult<core::ExecutionResult> ScriptDriver::execute_with_max_rows(std::string_view sql, std::uint32_t) const {
  // No cancel handle reaches this flag, so a held statement run here ends through release_held
  // alone.
  const std::atomic<bool> never_cancelled = false;
  return run_script(*log_, name_ + "0", sql, 0, never_cancelled);
}

core::DbResult<std::vector<std::string>> ScriptDriver::list_databases() const {
  log_->add(name_ + "0: list databases");
  return std::vector<std::string>{name_ + "_db"};
}

std::int64_t cell_number(const core::ExecutionResult& result) {
  const auto& rows = std::get<core::QueryResult>(result.value);
  return rows.rows.at(0).at(0).as_int();
}

}  // namespace zevrindb::sdk::session_tools_testing
