#pragma once

// The autonomous agent's side of the AI chat socket: the messages on its
// three channels, the limits and shared policy cells of a run, and the steps
// one proposed statement goes through (approval, permit, execution on the
// session, feedback to the model).
//
// The agent holds the read side of the session's execution guard while one
// proposed SQL text runs. The statements themselves reach the session through
// an `AgentStatementRunner` that the engine hands over: it runs them on the
// session's pinned connection with that held guard as proof, so nothing in
// one task ever asks for the read side twice (a queued writer in between
// would deadlock it).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/async_rw_lock.hpp"
#include "zevrindb/core/channel.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/ops/ai/provider.hpp"
#include "zevrindb/ops/query/query_engine.hpp"

namespace zevrindb::ops::ai {

// One message from the agent to the socket.
struct AgentEvent {
  struct Chunk {
    std::string content;
    friend bool operator==(const Chunk&, const Chunk&) = default;
  };
  // Never sent by the agent: the socket announces execution when it grants a permit.
  struct QueryExecute {
    std::string sql;
    friend bool operator==(const QueryExecute&, const QueryExecute&) = default;
  };
  struct QueryResult {
    std::uint64_t execution_time_ms = 0;
    std::string sql;
    std::vector<core::Column> columns;
    std::vector<core::Row> rows;
    std::optional<std::uint64_t> total_rows;
  };
  struct QueryAffected {
    std::uint64_t affected_rows = 0;
    std::uint64_t execution_time_ms = 0;
    std::string sql;
    friend bool operator==(const QueryAffected&, const QueryAffected&) = default;
  };
  // The socket adds its own confirmation identifier before it asks the browser.
  struct ConfirmRequest {
    bool is_read_only = false;
    std::string sql;
    std::vector<std::string> dangers;
    friend bool operator==(const ConfirmRequest&, const ConfirmRequest&) = default;
  };
  // Answered on the permit channel after the socket's own checks.
  struct PermitRequest {
    bool is_read_only = false;
    bool without_review = false;
    bool uses_panel_grant = false;
    std::string sql;
    friend bool operator==(const PermitRequest&, const PermitRequest&) = default;
  };
  // The user asked to allow writes for this panel; the socket decides.
  struct PanelWriteGrant {
    friend bool operator==(const PanelWriteGrant&, const PanelWriteGrant&) = default;
  };
  struct QueryError {
    std::string sql;  // empty when the failure is not tied to a statement
    std::string message;
    friend bool operator==(const QueryError&, const QueryError&) = default;
  };
  struct ResponseEnd {
    AIResponse response;
    friend bool operator==(const ResponseEnd&, const ResponseEnd&) = default;
  };

  std::variant<Chunk, QueryExecute, QueryResult, QueryAffected, ConfirmRequest, PermitRequest, PanelWriteGrant,
               QueryError, ResponseEnd>
      value;

  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value);
  }
};

// The user's answer to the pending ConfirmRequest (the socket has matched it).
struct AgentConfirmation {
  bool approved = false;
  bool allow_writes_for_panel = false;
};

// The socket's answer to a PermitRequest.
struct AgentExecutionPermit {
  struct Granted {};
  struct Denied {
    std::string message;
  };
  std::variant<Granted, Denied> value;

  static AgentExecutionPermit granted() { return {Granted{}}; }
  static AgentExecutionPermit denied(std::string message) { return {Denied{std::move(message)}}; }
};

inline constexpr std::size_t kAgentEventCapacity = 64;
inline constexpr std::size_t kAgentAnswerCapacity = 1;  // confirmations and permits
inline constexpr std::size_t kAgentChunkCapacity = 64;

using AgentEventSender = core::ChannelSender<AgentEvent>;
using AgentEventReceiver = core::ChannelReceiver<AgentEvent>;
using AgentConfirmationSender = core::ChannelSender<AgentConfirmation>;
using AgentConfirmationReceiver = core::ChannelReceiver<AgentConfirmation>;
using AgentPermitSender = core::ChannelSender<AgentExecutionPermit>;
using AgentPermitReceiver = core::ChannelReceiver<AgentExecutionPermit>;

// Runs the agent's statements on the session while the caller holds the
// session's execution guard for reading. The engine's runner checks that the
// guard it is shown is the session's, runs on the session's pinned server
// session (with its chosen schema) and marks that session for replacement
// when a statement is abandoned half-way.
class AgentStatementRunner {
 public:
  // One statement through the agent's query engine; the session is the
  // pinned one, or null to run on the driver.
  using Statement = std::function<query::QueryEngine::Outcome(std::shared_ptr<const core::DbSession>)>;

  virtual ~AgentStatementRunner() = default;
  virtual query::QueryEngine::Outcome run(const core::AsyncRwLock::ReadGuard& held, Statement statement) const = 0;
};

// The limits and shared cells of one run. Copies share the cells; the chat
// socket replaces them with its panel's flags and the session's own cells.
struct AgentConfig {
  std::shared_ptr<std::atomic<bool>> review_all = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> panel_write_approval = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> database_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> session_alive = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<core::AsyncRwLock> execution_gate = std::make_shared<core::AsyncRwLock>();
  std::uint64_t max_iterations = 10;
  std::uint64_t max_result_rows = 50;
  std::uint64_t max_cell_bytes = 200;
  std::uint64_t target_generation = 0;
  // The session's runner; null runs on the agent's driver without a pinned
  // session (an engine without sessions, such as a bare driver in tests).
  std::shared_ptr<const AgentStatementRunner> runner;
};

// Refusal texts of the permit step.
inline constexpr std::string_view kSessionExpiredText = "Database session expired. Reconnect before using ZevrinAI.";
inline constexpr std::string_view kDatabaseChangedText =
    "Database changed while ZevrinAI was preparing this query. Review the new target and try again.";
inline constexpr std::string_view kPolicyChangedText = "ZevrinAI approval policy changed before this query could run.";
inline constexpr std::string_view kWriteApprovalChangedText =
    "ZevrinAI write approval changed before this query could run.";
inline constexpr std::string_view kPanelDisconnectedText = "ZevrinAI panel disconnected before this query could run.";

// The labels the agent shows when it must ask but no classifier labelled the text.
inline constexpr std::string_view kReviewRequestedLabel = "REVIEW_REQUESTED";
inline constexpr std::string_view kWriteOperationLabel = "WRITE_OPERATION";
// The one label the panel write approval covers.
inline constexpr std::string_view kNonReadOnlyLabel = "NON_READ_ONLY";

// None when allowed; checks alive, target, review-all, write approval in that order.
std::optional<std::string> execution_is_still_allowed(const AgentConfig& config, bool without_review,
                                                      bool uses_panel_grant);
bool database_target_is_current(const AgentConfig& config);
// Every label is exactly "NON_READ_ONLY"; true for none.
bool panel_grant_covers(std::span<const std::string> labels);

// What the approval rules decided for one SQL text.
struct AgentApproval {
  bool is_read_only = false;
  bool ask_user = false;
  std::vector<std::string> labels;  // shown when asking: never empty then
};
// Reads review-all and the write approval once.
AgentApproval decide_approval(const query::QueryEngine& engine, std::string_view sql, const AgentConfig& config);

// The held read side of the execution gate, or the refusal text.
boost::asio::awaitable<std::expected<core::AsyncRwLock::ReadGuard, std::string>> await_execution_permission(
    const AgentEventSender& events, AgentPermitReceiver& permits, const AgentConfig& config, std::string sql,
    bool is_read_only, bool without_review, bool uses_panel_grant);

// A statement of the block failed; `statements_ran` earlier ones of the same
// block had already run, and their effects stand.
struct StatementsFailure {
  core::ZevrinDbError error;
  std::size_t statements_ran = 0;

  // The error's text; after earlier statements ran it also says so, so that
  // the model does not repeat writes already made.
  std::string message() const;
};

// Runs each statement of `sql` in order under `held` (the execution gate's
// read side): without an approval through the standard pipeline, else
// through the confirmed one with that approval. The last result comes back.
boost::asio::awaitable<std::expected<core::ExecutionResult, StatementsFailure>> execute_statements(
    std::optional<query::ConfirmationSource> approval, const query::QueryEngine& engine, std::string sql,
    const AgentConfig& config, const core::AsyncRwLock::ReadGuard& held);

// Sends the result's event (a closed channel is ignored) and returns the
// feedback text for the model.
boost::asio::awaitable<std::string> send_result_event(const AgentEventSender& events, std::string sql,
                                                      const core::ExecutionResult& result, const AgentConfig& config);
std::string format_result_for_ai(std::span<const core::Column> columns, std::span<const core::Row> rows,
                                 std::optional<std::uint64_t> total_rows, bool truncated, const AgentConfig& config);
// The cell's text, cut at a character boundary to at most `limit` bytes plus "...".
std::string truncate_cell(const core::CellValue& cell, std::size_t limit);

// The loop itself: streams each reply as Chunk events, runs the first SQL
// block of each turn under the approval rules, and feeds results back. Never
// fails: failures become QueryError events. The last accepted reply, if any.
boost::asio::awaitable<std::optional<AIResponse>> run_agent_loop(
    const AIProvider& provider, std::string model, std::vector<ChatMessage> messages, std::string system_prompt,
    std::string kind, const query::QueryEngine& engine, AgentEventSender events,
    AgentConfirmationReceiver confirmations, AgentPermitReceiver permits, AgentConfig config);

}  // namespace zevrindb::ops::ai
