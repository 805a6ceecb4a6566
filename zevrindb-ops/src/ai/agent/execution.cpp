// One proposed SQL text of the agent: the approval rules, the socket's permit
// re-checked under the execution gate, and the statements run on the session.

#include <algorithm>

#include <fmt/format.h>

#include "zevrindb/ops/ai/agent.hpp"

namespace zevrindb::ops::ai {

namespace {

// For an engine without sessions: statements go to the agent's driver.
class DriverRunner final : public AgentStatementRunner {
 public:
  // The statement gets a null session, so its pipeline falls back on the agent's driver. The guard
  // goes unnamed because the caller already holds it across this await.
  query::QueryEngine::Outcome run(const core::AsyncRwLock::ReadGuard&, Statement statement) const override {
    auto running = statement(nullptr);
    co_return co_await std::move(running);
  }
};

// The fallback is one stateless static object, so the returned reference stays valid in either
// case as long as `config` keeps its runner.
const AgentStatementRunner& runner_of(const AgentConfig& config) {
  static const DriverRunner on_driver;
  return config.runner ? *config.runner : on_driver;
}

}  // namespace

// Checks run from the broadest to the narrowest and the first failure gives the text. The two
// flags say what the permission rests on: a statement the user approved by hand passes false for
// both, so only the session and the database target can still stop it.
std::optional<std::string> execution_is_still_allowed(const AgentConfig& config, bool without_review,
                                                      bool uses_panel_grant) {
  if (!config.session_alive->load()) return std::string(kSessionExpiredText);
  if (!database_target_is_current(config)) return std::string(kDatabaseChangedText);
  if (without_review && config.review_all->load()) return std::string(kPolicyChangedText);
  if (uses_panel_grant && !config.panel_write_approval->load()) return std::string(kWriteApprovalChangedText);
  return std::nullopt;
}

bool database_target_is_current(const AgentConfig& config) {
  return config.database_generation->load() == config.target_generation;
}

// True for an empty list as well. A list holding only the non-read-only label is covered; one more
// label, such as "DROP", makes the answer false and the user is asked.
bool panel_grant_covers(std::span<const std::string> labels) {
  return std::ranges::all_of(labels, [](const std::string& label) { return label == kNonReadOnlyLabel; });
}

AgentApproval decide_approval(const query::QueryEngine& engine, std::string_view sql, const AgentConfig& config) {
  AgentApproval decision;
  decision.is_read_only = engine.classify_read_only(sql);
  if (!decision.is_read_only) decision.labels = engine.classify_dangers(sql);
  // This label is added to read-only text too, which then fails the `labels.empty()` test below
  // and is no longer run unasked merely for being read-only.
  if (auto label = engine.classify_needs_agent_approval(sql)) decision.labels.push_back(std::move(*label));
  const bool review_all = config.review_all->load();
  const bool write_approval = config.panel_write_approval->load();
  // Review-all outranks both the read-only shortcut and the panel's write grant, so it is tested
  // first.
  if (review_all) {
    decision.ask_user = true;
  } else if (decision.is_read_only && decision.labels.empty()) {
    decision.ask_user = false;
  } else {
    // With the grant on, a plain write labelled only as non-read-only runs unasked, while the same
    // write with "DELETE_WITHOUT_FILTER" beside it asks. With the grant off, everything reaching
    // this branch asks.
    decision.ask_user = !(write_approval && panel_grant_covers(decision.labels));
  }
  // A question never goes out without a reason: a read-only query asked about only because of
  // review-all gets the review label.
  if (decision.ask_user && decision.labels.empty()) {
    decision.labels.emplace_back(decision.is_read_only ? kReviewRequestedLabel : kWriteOperationLabel);
  }
  return decision;
}

boost::asio::awaitable<std::expected<core::AsyncRwLock::ReadGuard, std::string>> await_execution_permission(
    const AgentEventSender& events, AgentPermitReceiver& permits, const AgentConfig& config, std::string sql,
    bool is_read_only, bool without_review, bool uses_panel_grant) {
  using Refusal = std::unexpected<std::string>;
  // The permit is requested and awaited before the gate is touched, so a slow panel does not keep
  // a teardown or switch waiting on this task.
  auto asking = events.send(
      AgentEvent{AgentEvent::PermitRequest{is_read_only, without_review, uses_panel_grant, std::move(sql)}});
  if (!co_await std::move(asking)) co_return Refusal(std::string(kPanelDisconnectedText));
  auto waiting = permits.receive();
  std::optional<AgentExecutionPermit> permit = co_await std::move(waiting);
  // An empty receive means the channel closed without an answer, which counts as a refusal.
  if (!permit) co_return Refusal(std::string(kPanelDisconnectedText));
  if (const auto* denied = std::get_if<AgentExecutionPermit::Denied>(&permit->value)) {
    co_return Refusal(denied->message);
  }
  auto reading = config.execution_gate->read();
  core::AsyncRwLock::ReadGuard held = co_await std::move(reading);
  // The policy may have changed while a teardown or switch held the gate.
  if (auto refusal = execution_is_still_allowed(config, without_review, uses_panel_grant)) {
    held.unlock();
    co_return Refusal(std::move(*refusal));
  }
  // The caller must keep this guard until its statements have finished; the checks above hold only
  // while the gate is held.
  co_return held;
}

std::string StatementsFailure::message() const {
  std::string text = error.message();
  if (statements_ran > 0) {
    text += fmt::format(
        " \u2014 {} earlier statement(s) of this query already ran and their effects stand; do not run them again.",
        statements_ran);
  }
  return text;
}

boost::asio::awaitable<std::expected<core::ExecutionResult, StatementsFailure>> execute_statements(
    std::optional<query::ConfirmationSource> approval, const query::QueryEngine& engine, std::string sql,
    const AgentConfig& config, const core::AsyncRwLock::ReadGuard& held) {
  const AgentStatementRunner& runner = runner_of(config);
  // The views point into `sql`, which is a by-value parameter and so lives in the coroutine frame
  // across every suspension below.
  const std::vector<std::string_view> statements = engine.statements_for_execution(sql);
  std::optional<core::ExecutionResult> last;
  std::size_t ran = 0;
  for (const std::string_view statement : statements) {
    // Each closure owns its statement's text. Without an approval the statement takes the
    // unconfirmed pipeline, as read-only text does.
    AgentStatementRunner::Statement run =
        [&engine, approval, text = std::string(statement)](std::shared_ptr<const core::DbSession> session) {
          if (approval) return engine.run_confirmed_pipeline(std::move(session), text, *approval);
          return engine.run_pipeline(std::move(session), text);
        };
    auto running = runner.run(held, std::move(run));
    core::DbResult<core::ExecutionResult> result = co_await std::move(running);
    // The first failure ends the batch and nothing is rolled back here. If the second of three
    // statements fails, `ran` is 1, the third is not started, and the message warns the model
    // about one earlier statement.
    if (!result) co_return std::unexpected(StatementsFailure{std::move(result.error()), ran});
    // Only the last statement's result is reported; earlier results are overwritten.
    last = std::move(*result);
    ++ran;
  }
  // Reached with no result only when the engine split the text into no statements, for which there
  // is no outcome to report.
  if (!last) co_return std::unexpected(StatementsFailure{core::ZevrinDbError::internal("no statement to run"), 0});
  co_return std::move(*last);
}

}  // namespace zevrindb::ops::ai
