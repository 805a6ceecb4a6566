// The agent's turns: stream the model's reply to the panel, keep it in scope,
// run its first SQL block under the user's approval rules, and hand the
// outcome back to the model as a bracketed user message.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "zevrindb/core/sql_nul.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/ops/ai/agent.hpp"
#include "ai/agent/send_event.hpp"
#include "zevrindb/ops/ai/extract_sql.hpp"
#include "zevrindb/ops/ai/scope_validator.hpp"

namespace zevrindb::ops::ai {

namespace {

using detail::send_event;

constexpr std::string_view kScopeTarget = "zevrinai.scope";
constexpr std::string_view kSafetyTarget = "zevrinai.safety";

constexpr std::string_view kDeniedFeedback =
    "[The user DENIED execution of that query. Ask how they would like to proceed, or suggest a safer alternative.]";
constexpr std::string_view kLimitNote =
    "[System: Maximum iteration limit reached. Please provide your final answer now without executing additional "
    "queries.]";

// Once the panel is gone the chunks are still taken and dropped: a provider
// waiting for room in the chunk channel would otherwise never finish its call.
boost::asio::awaitable<void> forward_chunks(core::ChannelReceiver<std::string> chunks, AgentEventSender events) {
  bool panel_open = true;
  for (;;) {
    auto receiving = chunks.receive();
    std::optional<std::string> chunk = co_await std::move(receiving);
    // An empty receive means that the sender is gone and the buffered chunks are drained, which is
    // the normal end.
    if (!chunk) co_return;
    if (!panel_open) continue;
    auto sending = events.send(AgentEvent{AgentEvent::Chunk{std::move(*chunk)}});
    // One failed send closes the panel for the rest of this reply; later chunks take the
    // `continue` above.
    panel_open = co_await std::move(sending);
  }
}

// The provider's streaming call and the forwarder, joined in this task.
boost::asio::awaitable<AIResult<AIResponse>> stream_reply(const AIProvider& provider, const std::string& model,
                                                          const std::vector<ChatMessage>& messages,
                                                          const std::string& system_prompt,
                                                          const AgentEventSender& events) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto [chunk_sender, chunk_receiver] = core::make_channel<std::string>(kAgentChunkCapacity);
  // The provider's copy of the sender is the only one: the forwarder ends
  // when the call has returned.
  auto streaming = provider.chat_stream(model, messages, system_prompt, std::move(chunk_sender));
  auto forwarding = forward_chunks(std::move(chunk_receiver), events);
  // The joined await completes only when both sides have, so the reply is returned after its last
  // chunk was forwarded or dropped. The caller can therefore send the end event without overtaking
  // text. The forwarder yields nothing, which leaves the provider's result as the only value.
  auto both = std::move(streaming) && std::move(forwarding);
  co_return co_await std::move(both);
}

enum class TurnEnd : std::uint8_t {
  Next,     // feedback appended; the limit note may follow
  Refused,  // the agent classifier refused the text; no limit note
  Stop,     // the run ends here
};

// Holds references to the loop's own objects. Feedback appended to `messages` is thus what the
// next provider call reads, and a Turn must not outlive the loop's frame.
struct Turn {
  const query::QueryEngine& engine;
  const AgentEventSender& events;
  AgentConfirmationReceiver& confirmations;
  AgentPermitReceiver& permits;
  const AgentConfig& config;
  std::vector<ChatMessage>& messages;

  void feed_back(std::string text) { messages.push_back(ChatMessage{"user", std::move(text)}); }

  // The steps go from refusals that no approval can lift, through the user's decision, to the
  // permit and the execution. `sql` is copied into the events because later steps still need it.
  boost::asio::awaitable<TurnEnd> run(std::string sql) {
    if (auto clean = core::refuse_nul_in_sql(sql); !clean) {
      std::string text = clean.error().message();
      auto reporting = send_event(events, AgentEvent::QueryError{sql, text});
      co_await std::move(reporting);
      feed_back("[Query error: " + text + "]");
      co_return TurnEnd::Refused;
    }
    // Runs before the approval decision, so neither a confirmation nor the panel grant can let
    // such a query through. The model is told why and may revise it in its next turn.
    if (auto label = engine.classify_dangerous_for_agent(sql)) {
      std::string text = fmt::format(
          "Blocked by safety policy: query uses `{}` which the AI agent is not allowed to invoke. Run the query "
          "manually from the SQL editor if you intend the side effect, or revise the query.",
          *label);
      core::logging::warn(kSafetyTarget, "agent rejected dangerous read-only SQL",
                          {core::logging::field("label", *label)});
      auto reporting = send_event(events, AgentEvent::QueryError{sql, text});
      co_await std::move(reporting);
      feed_back("[Query error: " + text + "]");
      co_return TurnEnd::Refused;
    }
    // Spares the user a question about a database that is no longer selected. The target can still
    // change while an answer is awaited, so the same test runs again under the execution gate.
    if (!database_target_is_current(config)) {
      auto reporting = send_event(events, AgentEvent::QueryError{sql, std::string(kDatabaseChangedText)});
      co_await std::move(reporting);
      co_return TurnEnd::Stop;
    }

    AgentApproval decision = decide_approval(engine, sql, config);
    const bool read_only = decision.is_read_only;
    // These defaults describe a statement that runs unasked. A write gets here without a question
    // only through the panel grant, so it is marked as resting on that grant and carries the grant
    // as its confirmation source; a read has neither.
    bool without_review = true;
    bool uses_panel_grant = !read_only;
    std::optional<query::ConfirmationSource> approval;
    if (!read_only) approval = query::ConfirmationSource::panel_grant();
    if (decision.ask_user) {
      auto asking = send_event(events, AgentEvent::ConfirmRequest{read_only, sql, std::move(decision.labels)});
      co_await std::move(asking);
      auto waiting = confirmations.receive();
      std::optional<AgentConfirmation> answer = co_await std::move(waiting);
      // A closed confirmation channel means nobody can answer, so the run stops without feedback
      // to the model. An explicit denial, below, lets the conversation go on.
      if (!answer) co_return TurnEnd::Stop;
      if (!answer->approved) {
        feed_back(std::string(kDeniedFeedback));
        co_return TurnEnd::Next;
      }
      // The standing grant is passed on only for a write and only while review-all is off. This
      // code sends the event and leaves the approval flag alone; the current statement does not
      // depend on it.
      if (answer->allow_writes_for_panel && !read_only && !config.review_all->load()) {
        auto granting = send_event(events, AgentEvent::PanelWriteGrant{});
        co_await std::move(granting);
      }
      // The user has now judged this very text, so a later change of review-all or of the grant no
      // longer voids it. A write also swaps its confirmation source from the panel grant to the
      // chat.
      without_review = false;
      uses_panel_grant = false;
      approval.reset();
      if (!read_only) approval = query::ConfirmationSource::ai_chat();
    }

    // The last two flags are true and false for an unasked read, true and true for a write under
    // the grant, and false and false after a confirmation. They select which policy changes can
    // still refuse the statement.
    auto permitting =
        await_execution_permission(events, permits, config, sql, read_only, without_review, uses_panel_grant);
    std::expected<core::AsyncRwLock::ReadGuard, std::string> held = co_await std::move(permitting);
    // A refusal here ends the run instead of going back to the model, since the panel, the session
    // or the policy it relied on has changed.
    if (!held) {
      auto reporting = send_event(events, AgentEvent::QueryError{sql, std::move(held.error())});
      co_await std::move(reporting);
      co_return TurnEnd::Stop;
    }
    auto executing = execute_statements(std::move(approval), engine, sql, config, *held);
    auto ran = co_await std::move(executing);
    if (!ran) {
      // The message includes the count of statements that already took effect, so the model is
      // warned before it repeats the whole batch.
      std::string message = ran.error().message();
      auto reporting = send_event(events, AgentEvent::QueryError{sql, message});
      co_await std::move(reporting);
      feed_back("[Query error: " + message + "]");
    } else {
      auto reporting = send_result_event(events, sql, *ran, config);
      feed_back(co_await std::move(reporting));
    }
    // The gate stays held until the statements are done and their outcome has been reported. The
    // early returns above never got the guard, so they have nothing to release.
    held->unlock();
    co_return TurnEnd::Next;
  }
};

}  // namespace

// `provider` and `engine` are taken by reference and must outlive the coroutine; the other
// arguments live in its frame. The result is the last complete reply, or none if the first
// provider call failed.
boost::asio::awaitable<std::optional<AIResponse>> run_agent_loop(
    const AIProvider& provider, std::string model, std::vector<ChatMessage> messages, std::string system_prompt,
    std::string kind, const query::QueryEngine& engine, AgentEventSender events,
    AgentConfirmationReceiver confirmations, AgentPermitReceiver permits, AgentConfig config) {
  std::optional<AIResponse> last;
  Turn turn{engine, events, confirmations, permits, config, messages};
  // With a maximum of 0 the loop is skipped and the closing call below answers directly, without
  // any SQL being run.
  for (std::uint64_t i = 0; i < config.max_iterations; ++i) {
    auto streaming = stream_reply(provider, model, messages, system_prompt, events);
    AIResult<AIResponse> streamed = co_await std::move(streaming);
    if (!streamed) {
      auto reporting = send_event(events, AgentEvent::QueryError{"", streamed.error().message()});
      co_await std::move(reporting);
      co_return last;
    }
    AIResponse reply = std::move(*streamed);

    // Checked before the reply joins `messages` and before its SQL is extracted, so a blocked
    // reply neither shapes a later turn nor runs a query.
    if (const auto tag = validate_response(reply.content)) {
      core::logging::warn(kScopeTarget,
                          fmt::format("blocked off-topic response in agent loop (language={}, model={}, iteration={})",
                                      *tag, model, i));
      std::string refusal = canned_refusal(kind);
      // The blocked text is already on the panel; this says why it stops there.
      auto noting = send_event(events, AgentEvent::Chunk{"\n\n---\n\n**Response blocked.** " + refusal});
      co_await std::move(noting);
      // The end event and the returned reply both carry the refusal in place of the blocked text.
      reply.content = std::move(refusal);
      auto ending = send_event(events, AgentEvent::ResponseEnd{reply});
      co_await std::move(ending);
      co_return reply;
    }

    std::optional<std::string> sql = extract_sql(reply.content);
    // The reply is appended before its SQL runs, so the bracketed feedback follows the message it
    // answers.
    messages.push_back(ChatMessage{"assistant", reply.content});
    last = reply;
    // A reply without SQL is the final answer and ends the run. `last` was copied beforehand
    // because the event takes `reply` by move.
    if (!sql) {
      auto ending = send_event(events, AgentEvent::ResponseEnd{std::move(reply)});
      co_await std::move(ending);
      co_return last;
    }

    auto running = turn.run(std::move(*sql));
    const TurnEnd end = co_await std::move(running);
    if (end == TurnEnd::Stop) co_return last;
    // Only the last permitted turn adds the note: with a maximum of 3 that is i = 2. It follows
    // the query's own feedback, so the closing call sees both the outcome and the request to
    // finish.
    if (end == TurnEnd::Next && i + 1 == config.max_iterations) {
      messages.push_back(ChatMessage{"user", std::string(kLimitNote)});
    }
  }

  // Reached once the turns are used up. This call does not stream, so its text arrives at the
  // panel with the end event, and any SQL in it is not run.
  auto answering = provider.chat(model, messages, system_prompt);
  AIResult<AIResponse> final_reply = co_await std::move(answering);
  // If the closing call fails, the reply of the last turn stands as the result.
  if (!final_reply) co_return last;
  auto ending = send_event(events, AgentEvent::ResponseEnd{*final_reply});
  co_await std::move(ending);
  co_return std::move(*final_reply);
}

}  // namespace zevrindb::ops::ai
