/*
 * Plays a database for the query tests with no server behind it. Sessions and the driver pass
 * their statements to one helper, which logs the call in the shared FakeBackend and picks the
 * outcome from words in the SQL. A blocking statement waits on the backend's condition variable
 * until the test moves the release round on, a cancel handle sets the session's flag, or a time
 * bound runs out. The backend's mutex guards the event list and the counters, while the switches a
 * test flips are atomics read outside it. Catalog and row calls are refused with an error.
 */
#include "query_execution/fake_driver.hpp"

#include "zevrindb/core/call_deadline.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace zevrindb::sdk::testing {

namespace {

core::ExecutionResult one_cell(std::int64_t number) {
  core::QueryResult rows;
  core::Column column;
  column.name = "session";
  column.data_type = "int8";
  rows.columns.push_back(std::move(column));
  rows.rows.push_back({core::CellValue::integer(number)});
  return core::ExecutionResult{std::move(rows)};
}

// Returns a bare unexpected, which converts to a DbResult of whatever value type the refusing
// method declares.
std::unexpected<core::ZevrinDbError> refuse() {
  return std::unexpected(core::ZevrinDbError::not_supported("not in this test"));
}

// Shares the backend and the flag instead of pointing at the session, so it can fire from another
// thread while the session is busy, and stays valid after the session is destroyed.
class FakeCancel final : public core::CancelHandle {
 public:
  FakeCancel(std::shared_ptr<FakeBackend> backend, int number, std::shared_ptr<std::atomic<bool>> cancelled)
      : backend_(std::move(backend)), number_(number), cancelled_(std::move(cancelled)) {}
  void cancel() const override {
    backend_->add(fmt::format("cancel#{}", number_));
    // The flag must be set before the wake-up: a woken statement checks it again, and would go
    // back to sleep if it still read false.
    cancelled_->store(true);
    backend_->release_blocked_for_cancel();
  }

 private:
  std::shared_ptr<FakeBackend> backend_;
  int number_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Runs one statement as session `number`.
core::DbResult<core::ExecutionResult> run(FakeBackend& backend, int number, std::string_view sql,
                                          std::uint32_t max_rows, std::atomic<bool>& cancelled) {
  // Logged before the outcome is chosen, so failing and blocked statements show up in the list
  // too.
  backend.add(fmt::format("exec#{} {} rows={}", number, sql, max_rows));
  if (sql.find("fail") != std::string_view::npos) {
    return std::unexpected(core::ZevrinDbError::query("syntax error at or near \"fail\""));
  }
  if (sql.find("block") != std::string_view::npos) {
    // Clears a cancel left from an earlier statement, so a session that was cancelled once can
    // block again.
    cancelled.store(false);
    if (!backend.block_until_released(cancelled)) {
      return std::unexpected(core::ZevrinDbError::query("canceling statement due to user request"));
    }
  }
  return one_cell(number);
}

}  // namespace

void FakeBackend::add(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<std::string> FakeBackend::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeBackend::take_events() {
  std::lock_guard lock(mutex_);
  // Hands the events over and leaves the list empty, so a later check sees just what happened
  // after this call.
  return std::exchange(events_, {});
}

int FakeBackend::blocked() const {
  std::lock_guard lock(mutex_);
  return blocked_;
}

bool FakeBackend::wait_blocked(int count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_ >= count; });
}

bool FakeBackend::wait_unblocked() const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_ == 0; });
}

void FakeBackend::release_blocked() {
  std::lock_guard lock(mutex_);
  // A waiter compares this with the round it saw on entry, so a release frees the statements
  // already waiting and no later ones. After a release from 0 to 1, a statement that enters then
  // notes 1 and needs round 2.
  ++release_round_;
  changed_.notify_all();
}

void FakeBackend::release_blocked_for_cancel() {
  // The round stays as it is, so waiters whose own flag is unset go back to sleep. Taking the
  // mutex keeps the wake-up from falling between a waiter's check of its flag and its sleep.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

bool FakeBackend::block_until_released(const std::atomic<bool>& cancelled) {
  std::unique_lock lock(mutex_);
  // Read under the same lock that raises the blocked count. Once wait_blocked has seen the
  // statement, a release can therefore no longer slip past it.
  const std::uint64_t round = release_round_;
  ++blocked_;
  changed_.notify_all();
  // Bounded, so that a failed test cannot hang on a statement nobody releases.
  changed_.wait_for(lock, std::chrono::seconds(30), [&] { return release_round_ != round || cancelled.load(); });
  --blocked_;
  changed_.notify_all();
  // Only the flag decides: a release and the 30 second bound both count as a normal finish.
  return !cancelled.load();
}

FakeSession::FakeSession(std::shared_ptr<FakeBackend> backend, int number)
    : backend_(std::move(backend)), number_(number) {}

FakeSession::~FakeSession() { backend_->add(fmt::format("close#{}", number_)); }

core::DbResult<core::ExecutionResult> FakeSession::execute_with_max_rows(std::string_view sql,
                                                                         std::uint32_t max_rows) const {
  return run(*backend_, number_, sql, max_rows, *cancelled_);
}

std::unique_ptr<core::CancelHandle> FakeSession::cancel_handle() const {
  // A null handle stands for a driver that offers no way to cancel.
  if (!backend_->with_cancel_handle.load()) return nullptr;
  return std::make_unique<FakeCancel>(backend_, number_, cancelled_);
}

void FakeSession::mark_poisoned() const { alive_->store(false); }

bool FakeSession::is_alive() const { return alive_->load(); }

core::DbResult<std::unique_ptr<core::DbSession>> FakeDriver::open_session() const {
  if (backend_->open_stalls.load()) {
    const auto deadline = core::CallDeadline::current();
    // Without a deadline it would wait for ever; the test's own bound ends it.
    std::this_thread::sleep_until(deadline.value_or(core::CallDeadline::Clock::now() + std::chrono::seconds(30)));
    backend_->add("open timed out");
    return std::unexpected(core::ZevrinDbError::connection("timeout expired"));
  }
  int expected = backend_->open_failures.load();
  // Claims one failure without a lock. A failed exchange reloads `expected`, so concurrent opens
  // cannot use up the same one. With open_failures at 2, two opens leave the loop with `expected`
  // above 0 and fail; the third reads 0 and goes on.
  while (expected > 0 && !backend_->open_failures.compare_exchange_weak(expected, expected - 1)) {
  }
  if (expected > 0) {
    backend_->add("open failed");
    return std::unexpected(core::ZevrinDbError::connection("too many clients already"));
  }
  int number = 0;
  {
    // The inner block ends the lock before `add`, which takes the same non-recursive mutex and
    // would deadlock. Numbers start at 1, leaving 0 for statements run on the driver itself.
    std::lock_guard lock(backend_->mutex_);
    number = ++backend_->next_session_;
  }
  backend_->add(fmt::format("open#{}", number));
  return std::make_unique<FakeSession>(backend_, number);
}

std::optional<std::string> FakeDriver::schema_context_sql(std::string_view schema) const {
  if (schema == "no_statement") return std::nullopt;
  if (schema.starts_with("fail")) return std::string(schema);  // runs as a failing statement
  return fmt::format("USE {}", schema);
}

core::DbResult<core::ExecutionResult> FakeDriver::execute_with_max_rows(std::string_view sql,
                                                                        std::uint32_t max_rows) const {
  // No cancel handle can reach this local flag, so a blocked statement here ends by a release or
  // the time bound.
  std::atomic<bool> never_cancelled = false;
  return run(*backend_, 0, sql, max_rows, never_cancelled);
}

core::DbResult<std::vector<std::string>> FakeDriver::list_schemas() const { return refuse(); }
core::DbResult<std::vector<core::Table>> FakeDriver::list_tables(std::string_view) const { return refuse(); }
core::DbResult<std::vector<core::Column>> FakeDriver::get_columns(std::string_view, std::string_view) const {
  return refuse();
}
core::DbResult<std::vector<core::Constraint>> FakeDriver::get_constraints(std::string_view, std::string_view) const {
  return refuse();
}
core::DbResult<std::vector<core::ForeignKey>> FakeDriver::get_foreign_keys(std::string_view, std::string_view) const {
  return refuse();
}
core::DbResult<std::vector<core::Index>> FakeDriver::get_indexes(std::string_view, std::string_view) const {
  return refuse();
}
core::DbResult<core::QueryResult> FakeDriver::get_rows(std::string_view, std::string_view,
                                                       const core::RowQueryOptions&) const {
  return refuse();
}
core::DbResult<std::uint64_t> FakeDriver::count_rows(std::string_view, std::string_view,
                                                     std::span<const core::Filter>) const {
  return refuse();
}
core::DbResult<void> FakeDriver::insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const {
  return refuse();
}
core::DbResult<void> FakeDriver::update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                            const core::json::JsonObject&) const {
  return refuse();
}
core::DbResult<void> FakeDriver::delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const {
  return refuse();
}
core::DbResult<void> FakeDriver::create_table(std::string_view, std::string_view,
                                              std::span<const core::ColumnDefinition>) const {
  return refuse();
}

std::int64_t session_number(const core::ExecutionResult& result) {
  // Throws if the result holds no rows variant, and `at` throws on an empty one, so a wrong result
  // fails the test instead of reading out of range.
  const auto& rows = std::get<core::QueryResult>(result.value).rows;
  return rows.at(0).at(0).as_int();
}

}  // namespace zevrindb::sdk::testing
