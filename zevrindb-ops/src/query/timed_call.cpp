// The timed driver call: a deadline, a cancel through the pinned session's
// handle, a grace for the cancelled statement to end, and the poisoning of a
// session whose statement could not be stopped.

#include <chrono>
#include <limits>
#include <optional>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/spawned_call.hpp"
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

// A result the driver cut at its row ceiling names that ceiling. One cut by
// a byte budget holds fewer rows and names none.
void mark_driver_cap(core::ExecutionResult& result, std::uint32_t max_rows) {
  auto* rows = std::get_if<core::QueryResult>(&result.value);
  if (rows != nullptr && rows->truncated && !rows->row_cap && rows->rows.size() == max_rows) rows->row_cap = max_rows;
}

// The select-limit cap, where one was applied, and the driver's row-cap mark.
core::DbResult<core::ExecutionResult> finish_outcome(core::DbResult<core::ExecutionResult> outcome,
                                                     std::optional<std::uint32_t> select_limit,
                                                     std::uint32_t max_rows) {
  if (outcome && select_limit) *outcome = cap_at_select_limit(std::move(*outcome), *select_limit);
  if (outcome) mark_driver_cap(*outcome, max_rows);
  return outcome;
}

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
  const auto* runs_inline = dynamic_cast<const core::InlineStatements*>(session.get());
  if (runs_inline != nullptr && limits_.timeout > core::kInlineWorkBudget) {
    if (auto done = runs_inline->execute_inline(limited, max_rows, limits_.max_result_bytes)) {
      co_return finish_outcome(std::move(*done), cap, max_rows);
    }
  }

  std::shared_ptr<const core::CancelHandle> cancel;
  if (session) cancel = session->cancel_handle();
  // A session that waits for its server in this reactor needs no pool thread;
  // the deadline, cancel and grace below hold for it the same.
  const auto* awaited = dynamic_cast<const core::AwaitedStatements*>(session.get());
  auto started =
      awaited != nullptr ? awaited->start_awaited(session, limited, max_rows, limits_.max_result_bytes) : std::nullopt;
  using Call = std::variant<core::BlockingCall<core::DbResult<core::ExecutionResult>>,
                            core::SpawnedCall<core::DbResult<core::ExecutionResult>>>;
  std::optional<Call> call;
  if (started) {
    const auto executor = co_await boost::asio::this_coro::executor;
    call.emplace(std::in_place_index<1>, executor, std::move(*started));
  } else {
    call.emplace(std::in_place_index<0>, core::start_blocking([driver = driver_, session, text = std::move(limited),
                                                               max_rows, budget = limits_.max_result_bytes] {
                   return session ? session->execute_with_limits(text, max_rows, budget)
                                  : driver->execute_with_limits(text, max_rows, budget);
                 }));
  }
  auto wait_until = [&call](std::optional<Clock::time_point> deadline) {
    return std::visit([deadline](auto& running) { return running.wait_until(deadline); }, *call);
  };

  CancelOnDrop cancel_on_drop(cancel);
  std::optional<RunningStatements::Entry> registered;
  if (session) registered.emplace(RunningStatements::process(), cancel, statement, session_id_);
  auto waiting = wait_until(deadline_after(limits_.timeout));
  auto outcome = co_await std::move(waiting);
  cancel_on_drop.disarm();
  registered.reset();
  if (outcome) co_return finish_outcome(std::move(*outcome), cap, max_rows);

  // Past the deadline. Without a pinned session the call is simply abandoned.
  bool poisoned = false;
  if (session && cancel) {
    auto cancelling = core::run_blocking([cancel] { cancel->cancel(); });
    co_await std::move(cancelling);
    // Whatever the call ends with inside the grace is dropped.
    auto ending = wait_until(deadline_after(limits_.cancel_grace));
    if (!co_await std::move(ending)) poisoned = true;
  } else if (session) {
    poisoned = true;
  }
  if (poisoned) session->mark_poisoned();

  const auto timeout_secs = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(limits_.timeout).count()));
  core::logging::warn(kTimedCallLogTarget, "statement timed out",
                      {core::logging::field("timeout_secs", timeout_secs),
                       core::logging::field("pinned", session != nullptr), core::logging::field("poisoned", poisoned)});
  co_return std::unexpected(core::errors::QueryTimeout{timeout_secs});
}

}  // namespace zevrindb::ops::query
