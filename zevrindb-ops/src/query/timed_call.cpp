// The timed driver call: a deadline, a cancel through the pinned session's
// handle, a grace from the deadline for the cancelled statement to end, and
// the poisoning of a session whose statement could not be stopped.

#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/call_deadline.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/sql_nul.hpp"
#include "zevrindb/core/traits/awaited_statements.hpp"
#include "zevrindb/core/traits/inline_statements.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/ops/query/running_statements.hpp"

namespace zevrindb::ops::query {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTimedCallLogTarget = "zevrindb_ops::query::engine";

// None when the addition would overflow the clock: no deadline then.
std::optional<Clock::time_point> deadline_after(std::chrono::nanoseconds wait) {
  const Clock::time_point now = Clock::now();
  const auto room = Clock::time_point::max() - now;
  if (wait > std::chrono::duration_cast<std::chrono::nanoseconds>(room)) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(wait);
}

// Armed while the statement runs: when the waiting task is dropped (the
// client went away, the server shuts down) the statement is cancelled on the
// server at once, not left running until the session's next statement.
class CancelOnDrop {
 public:
  explicit CancelOnDrop(std::shared_ptr<const core::CancelHandle> cancel) : cancel_(std::move(cancel)) {}
  ~CancelOnDrop() {
    if (cancel_) core::BlockingPool::shared().submit([cancel = std::move(cancel_)] { cancel->cancel(); });
  }
  CancelOnDrop(const CancelOnDrop&) = delete;
  CancelOnDrop& operator=(const CancelOnDrop&) = delete;
  void disarm() { cancel_.reset(); }

 private:
  std::shared_ptr<const core::CancelHandle> cancel_;
};

// A result the driver cut at its row ceiling names that ceiling. One cut
// short of every row cap was cut by the byte budget, and says so.
void mark_driver_cap(core::ExecutionResult& result, std::uint32_t max_rows) {
  auto* rows = std::get_if<core::QueryResult>(&result.value);
  if (rows == nullptr || !rows->truncated || rows->row_cap) return;
  if (rows->rows.size() == max_rows) {
    rows->row_cap = max_rows;
  } else {
    rows->truncated_by = core::TruncatedBy::Size;
  }
}

// The select-limit cap, where one was applied, and the driver's row-cap mark.
core::DbResult<core::ExecutionResult> finish_outcome(core::DbResult<core::ExecutionResult> outcome,
                                                     std::optional<std::uint32_t> select_limit,
                                                     std::uint32_t max_rows) {
  if (outcome && select_limit) *outcome = cap_at_select_limit(std::move(*outcome), *select_limit);
  if (outcome) mark_driver_cap(*outcome, max_rows);
  return outcome;
}

core::DbResult<core::ExecutionResult> timed_out(std::chrono::nanoseconds timeout, bool pinned, bool poisoned) {
  const auto timeout_secs = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  core::logging::warn(kTimedCallLogTarget, "statement timed out",
                      {core::logging::field("timeout_secs", timeout_secs), core::logging::field("pinned", pinned),
                       core::logging::field("poisoned", poisoned)});
  return std::unexpected(core::errors::QueryTimeout{timeout_secs});
}

// The deadline of a statement that runs inside the waiting coroutine: one
// timer, with no coroutine or posted completion of its own while the
// statement beats it. Past the deadline, or once the waiter is cancelled (the
// request went away), the statement is cancelled on the server; one that has
// not ended within the grace after the cancel is abandoned. The handlers may
// run on other threads of the run time than the statement, and may outlive
// its waiter.
class StatementWatch : public std::enable_shared_from_this<StatementWatch> {
 public:
  enum class Stop { None, Deadline, Dropped };

  StatementWatch(const boost::asio::any_io_executor& executor, std::shared_ptr<const core::DbSession> session,
                 const core::AwaitedStatements& awaited, std::shared_ptr<const core::CancelHandle> cancel,
                 std::chrono::nanoseconds grace)
      : timer_(executor), session_(std::move(session)), awaited_(awaited), cancel_(std::move(cancel)), grace_(grace) {}

  void arm(Clock::time_point deadline) {
    const std::lock_guard lock(mutex_);
    timer_.expires_at(deadline);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->stop(Stop::Deadline);
    });
  }

  // What stopped the statement, if anything did. A grace still running for
  // the statement now ended is cut short.
  Stop end() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    timer_.cancel();
    return stopped_by_;
  }

  bool gave_up() const {
    const std::lock_guard lock(mutex_);
    return gave_up_;
  }

  // Raised once the grace is decided after a stop: the statement ended, or
  // it was abandoned.
  const core::Signal& settled() const { return settled_; }

  // The waiter's cancellation as its coroutine's cancellation state takes
  // it in: recorded there as ever, told to the watch, and kept from the
  // statement's own waits, which the cancel on the server ends instead.
  struct NoticeDrop {
    std::weak_ptr<StatementWatch> watch;
    boost::asio::cancellation_type_t operator()(boost::asio::cancellation_type_t type) const {
      const auto kept = type & boost::asio::cancellation_type::terminal;
      if (kept != boost::asio::cancellation_type::none) {
        if (const auto held = watch.lock()) held->stop(Stop::Dropped);
      }
      return kept;
    }
  };

 private:
  void stop(Stop why) {
    {
      const std::lock_guard lock(mutex_);
      if (ended_ || stopped_by_ != Stop::None) return;
      stopped_by_ = why;
    }
    if (!cancel_) {
      give_up();
      return;
    }
    // The grace counts from now, not from the cancel's end: a server that
    // stopped answering does not answer the cancel either.
    {
      const std::lock_guard lock(mutex_);
      timer_.expires_after(grace_);
      timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->give_up(); });
    }
    core::BlockingPool::shared().submit([cancel = cancel_] { cancel->cancel(); });
  }

  void give_up() {
    {
      const std::lock_guard lock(mutex_);
      if (!ended_) {
        gave_up_ = true;
        awaited_.abandon_awaited();
      }
    }
    settled_.raise();
  }

  mutable std::mutex mutex_;
  boost::asio::steady_timer timer_;
  std::shared_ptr<const core::DbSession> session_;  // keeps `awaited_`
  const core::AwaitedStatements& awaited_;
  std::shared_ptr<const core::CancelHandle> cancel_;
  std::chrono::nanoseconds grace_;
  bool ended_ = false;  // the statement has returned
  Stop stopped_by_ = Stop::None;
  bool gave_up_ = false;  // the grace after the stop ran out too
  core::Signal settled_;
};

}  // namespace

QueryEngine::Outcome QueryEngine::run_with_timeout(std::shared_ptr<const core::DbSession> session,
                                                   std::string statement) const {
  if (auto clean = core::refuse_nul_in_sql(statement); !clean) co_return std::unexpected(std::move(clean.error()));
  // One row more than kept tells whether more rows exist.
  const std::uint32_t probe = limits_.select_limit == std::numeric_limits<std::uint32_t>::max()
                                  ? limits_.select_limit
                                  : limits_.select_limit + 1;
  std::string limited = driver_->apply_limit(statement, probe);
  const bool rewritten = limited != statement;
  // Where no clause could be written safely (a CALL, a RETURNING, SHOW, a
  // parenthesised query), the driver stops reading at the same row instead.
  const bool fetch_capped = !rewritten && paradigm() == Paradigm::Relational && !limits_own_rows(statement);
  const bool limit_applied = rewritten || fetch_capped;
  const std::uint32_t max_rows = fetch_capped ? std::min(limits_.max_rows, probe) : limits_.max_rows;
  const auto cap = limit_applied ? std::optional(limits_.select_limit) : std::nullopt;

  // The caller resumes without a thread hop; the statement ends within the
  // budget, long before any deadline, and is not registered for exit's
  // cancel for the same reason.
  const core::InlineStatements* runs_inline = session ? session->inline_statements() : nullptr;
  if (runs_inline != nullptr && limits_.timeout > core::kInlineWorkBudget) {
    if (auto done = runs_inline->execute_inline(limited, max_rows, limits_.max_result_bytes)) {
      co_return finish_outcome(std::move(*done), cap, max_rows);
    }
  }

  std::shared_ptr<const core::CancelHandle> cancel;
  if (session) cancel = session->cancel_handle();
  CancelOnDrop cancel_on_drop(cancel);
  std::optional<RunningStatements::Entry> registered;
  bool poisoned = false;

  // A session that waits for its server in this reactor needs no pool thread
  // and runs inside this coroutine; the deadline, cancel and grace below hold
  // for it the same.
  const core::AwaitedStatements* awaited = session ? session->awaited_statements() : nullptr;
  auto started =
      awaited != nullptr ? awaited->start_awaited(session, limited, max_rows, limits_.max_result_bytes) : std::nullopt;
  if (started) {
    namespace this_coro = boost::asio::this_coro;
    const auto executor = co_await this_coro::executor;
    // A waiter cancelled before the statement starts sends nothing.
    const auto before = co_await this_coro::cancellation_state;
    if (before.cancelled() != boost::asio::cancellation_type::none) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    const auto watch = std::make_shared<StatementWatch>(executor, session, *awaited, cancel, limits_.cancel_grace);
    // A waiter dropped while the statement runs leaves no timer behind.
    const struct EndOnDrop {
      StatementWatch& watch;
      ~EndOnDrop() { watch.end(); }
    } end_on_drop{*watch};
    co_await this_coro::reset_cancellation_state(StatementWatch::NoticeDrop{watch},
                                                 boost::asio::disable_cancellation());
    co_await this_coro::throw_if_cancelled(false);
    registered.emplace(RunningStatements::process(), cancel, statement, session_id_);
    if (const auto deadline = deadline_after(limits_.timeout)) watch->arm(*deadline);
    auto running = std::move(*started);
    auto outcome = co_await std::move(running);
    cancel_on_drop.disarm();
    registered.reset();
    const auto stopped_by = watch->end();
    co_await this_coro::throw_if_cancelled(true);
    // The waiter's cancellation stays recorded in the state for the callers
    // that look, whatever else stopped the statement.
    if (const auto after = co_await this_coro::cancellation_state;
        after.cancelled() != boost::asio::cancellation_type::none) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    co_await this_coro::reset_cancellation_state();
    if (stopped_by == StatementWatch::Stop::None) co_return finish_outcome(std::move(outcome), cap, max_rows);
    // As for a call on the pool: the cancel was sent and the grace decided
    // before the time-out is told, and what the call ended with is dropped.
    auto settling = watch->settled().wait();
    co_await std::move(settling);
    poisoned = watch->gave_up();
    if (poisoned) session->mark_poisoned();
    co_return timed_out(limits_.timeout, true, poisoned);
  }

  // The driver gives up its own waits on the server once the grace after
  // the deadline is over too: a stopped server then holds no thread and no
  // connection.
  const auto deadline = deadline_after(limits_.timeout);
  const auto abandon_at = deadline ? deadline_after(limits_.timeout + limits_.cancel_grace) : std::nullopt;
  auto call = core::start_blocking(
      [driver = driver_, session, text = std::move(limited), max_rows, budget = limits_.max_result_bytes, abandon_at] {
        const core::CallDeadline::Scope bounded(abandon_at);
        return session ? session->execute_with_limits(text, max_rows, budget)
                       : driver->execute_with_limits(text, max_rows, budget);
      });
  if (session) registered.emplace(RunningStatements::process(), cancel, statement, session_id_);
  auto waiting = call.wait_until(deadline);
  auto outcome = co_await std::move(waiting);
  cancel_on_drop.disarm();
  registered.reset();
  if (outcome) co_return finish_outcome(std::move(*outcome), cap, max_rows);

  // Past the deadline. Without a pinned session the call is simply abandoned.
  if (session && cancel) {
    // As above, the grace runs while the cancel is on its way.
    core::BlockingPool::shared().submit([cancel] { cancel->cancel(); });
    // Whatever the call ends with inside the grace is dropped.
    auto ending = call.wait_until(deadline_after(limits_.cancel_grace));
    if (!co_await std::move(ending)) poisoned = true;
  } else if (session) {
    poisoned = true;
  }
  if (poisoned) session->mark_poisoned();
  co_return timed_out(limits_.timeout, session != nullptr, poisoned);
}

}  // namespace zevrindb::ops::query
