/*
 * Carries one agent turn over the chat socket. The agent run is spawned as a coroutine of its own,
 * while a loop waits on its events, the client's frames, schema progress, a session timer and the
 * run's outcome, and handles what arrives one item at a time. Events go out as typed frames; the
 * client's confirmations and the loop's execution permits go back to the run over channels. Loop
 * and run also share atomic flags through the config, so a revoked approval or a lost session
 * reaches a run already under way. A turn that ends with an outcome reports it, and one that ends
 * without cancels the run.
 */
#include "routes/ws/agent_relay.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <utility>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/crypto.h>

#include "lib/random_uuid.hpp"
#include "routes/ai_reply.hpp"
#include "routes/answers.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::routes::ws {

namespace asio = boost::asio;
namespace json = core::json;
namespace logging = core::logging;
using ops::ai::AgentConfig;
using ops::ai::AgentConfirmation;
using ops::ai::AgentEvent;
using ops::ai::AgentExecutionPermit;
using ops::ai::AIQueryEngine;
using ops::ai::AIQueryResult;
using ops::ai::AIResult;

namespace {

constexpr std::string_view kAgentRelayLogTarget = "zevrindb_server::routes::ws";
// How many requests a turn keeps for later; more are a client's fault.
constexpr std::size_t kMaxHeldRequests = 16;

// Atomic because the setter may be called while turns on other threads read it.
std::atomic<std::chrono::milliseconds::rep> watch_period_ms{1000};

// What one of the relay's sources gave when it was waited on.
struct AgentFinished {
  // Holds the error as well as the result, so a failed run still counts as finished.
  AIResult<AIQueryResult> outcome;
};
// The run has let go of its event channel; this ends the turn.
struct EventsEnded {};
// Only stops the waiting for progress; the turn itself goes on.
struct ProgressEnded {};
struct Tick {};
// Being the first alternative, it is what a default-constructed Ready holds, such as the value a
// spawned coroutine hands over beside an exception.
struct NothingYet {};  // the wait was called off before its source gave anything
using Ready = std::variant<NothingYet, AgentEvent, EventsEnded, ops::ai::SchemaLoadProgress, ProgressEnded,
                           std::expected<WsMessage, WsError>, Tick, AgentFinished>;

// The one confirmation the client may still answer. It is cleared by the first answer that counts,
// so an id works once.
struct PendingConfirmation {
  std::string id;
  // Fixed when the question is asked and checked again on the answer, whatever the client sends.
  // With review-all off, a writing statement gives true; a read-only one, or review-all on, gives
  // false.
  bool can_allow = false;
};

// The turn's own state, touched only by the relay loop.
struct Turn {
  // Both references point at arguments of handle_autonomous_chat, whose coroutine outlives this
  // struct.
  ChatSocket& chat;
  const AIQueryEngine& engine;
  // A copy, but its flags are shared pointers: storing through them here is seen by the run's own
  // copy.
  AgentConfig config;
  ops::ai::AgentConfirmationSender confirmations;
  ops::ai::AgentPermitSender permits;
  std::optional<PendingConfirmation> pending = {};
  // Empty until the run hands its outcome over. Still empty after the loop, it means the run has
  // to be cancelled.
  std::optional<AIResult<AIQueryResult>> outcome = {};
  // Once false, the loop leaves progress out of its waits, as an ended channel would complete each
  // of them at once.
  bool progress_open = true;
  bool ended = false;
};

// The lengths must match first, since CRYPTO_memcmp reads the same number of bytes from both
// sides. Its running time does not depend on where the bytes differ.
bool same_id(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Only views are captured, so the texts must last until the send is done; callers await it at
// once. A failed send is ignored here, because the loop ends the turn when its own receive reports
// the loss.
asio::awaitable<void> send_text_field(WebSocket& socket, std::string_view type, std::string_view key,
                                      std::string_view value) {
  auto sending = send_frame(socket, {type, [key, value](json::Writer& w) {
                                       w.key(key);
                                       w.string(value);
                                     }});
  (void)co_await std::move(sending);
}

// Tells the panel the state of its approval without touching the flag; callers keep the two in
// step.
asio::awaitable<void> announce_approval(WebSocket& socket, bool enabled) {
  auto sending = send_frame(socket, {"write_approval_state", [enabled](json::Writer& w) {
                                       w.key("enabled");
                                       w.boolean(enabled);
                                     }});
  (void)co_await std::move(sending);
}

// The revoking functions take an optional engine because the socket's loop may have none. A turn
// does have one, so it is wrapped here.
std::optional<AIQueryEngine> engine_copy(const AIQueryEngine& engine) { return engine; }

// ---- the agent's events ----

asio::awaitable<void> on_permit_request(Turn& turn, const AgentEvent::PermitRequest& request) {
  // Each request is answered with one permit, granted or denied. The session, the shared flags and
  // the client's presence are looked at now rather than when the query was first proposed.
  ChatSocket& chat = turn.chat;
  auto checking = sdk::service_of<sdk::Teardown>(**engine_of(chat.state)).session_exists(chat.token);
  // The config shares this flag as `session_alive`, so it has to be cleared before the config goes
  // to the check below.
  if (!co_await std::move(checking)) chat.session_active->store(false);
  std::optional<std::string> refusal =
      ops::ai::execution_is_still_allowed(turn.config, request.without_review, request.uses_panel_grant);
  if (refusal) {
    // A refusal also withdraws the panel's approval, so later writes cannot lean on it. No state
    // frame is sent on this path.
    auto revoking = revoke_panel_write_approval(chat.panel_write_approval, engine_copy(turn.engine));
    co_await std::move(revoking);
  } else {
    // The client is shown the statement before the permit goes out. If that send fails, the permit
    // becomes a denial, so a query the panel could not be told about is not granted.
    auto announcing = send_frame(*chat.socket, {"query_execute", [&request](json::Writer& w) {
                                                  w.key("sql");
                                                  w.string(request.sql);
                                                }});
    if (!co_await std::move(announcing)) refusal = "ZevrinAI panel closed before this query could run.";
  }
  auto permit = refusal ? AgentExecutionPermit::denied(std::move(*refusal)) : AgentExecutionPermit::granted();
  // The result is dropped: a run that has already gone needs no permit.
  auto giving = turn.permits.send(std::move(permit));
  (void)co_await std::move(giving);
}

// Turns the panel's approval on after four gates: the session exists, the database is still the
// one the chat opened on, review-all is off, and the grant has been audited. Failing one leaves by
// an early return with a frame that tells the client.
asio::awaitable<void> on_grant_request(Turn& turn) {
  ChatSocket& chat = turn.chat;
  WebSocket& socket = *chat.socket;
  auto checking = sdk::service_of<sdk::Teardown>(**engine_of(chat.state)).session_exists(chat.token);
  if (!co_await std::move(checking)) {
    chat.session_active->store(false);
    co_await send_error_frame(socket, "Database session expired", "Reconnect before using ZevrinAI");
    co_return;
  }
  // The expected number was read when the chat opened. If it was 3 and the shared counter now says
  // 4, the approval would apply to another target than the one the user saw, so it is withdrawn
  // instead.
  if (chat.database_generation->load() != chat.expected_generation) {
    auto revoking = revoke_panel_write_approval(chat.panel_write_approval, engine_copy(turn.engine));
    co_await std::move(revoking);
    co_await send_error_frame(socket, "Database changed while ZevrinAI was preparing this query.",
                              "Review the new target and try again.");
    co_return;
  }
  // Review-all and a standing approval exclude each other; the panel is told that approval stays
  // off.
  if (turn.config.review_all->load()) {
    co_await announce_approval(socket, false);
    co_return;
  }
  // The audit record comes before the flag. If it cannot be written, the approval is not given, so
  // no grant takes effect unrecorded.
  auto recording = turn.engine.record_panel_write_approval(true);
  if (auto recorded = co_await std::move(recording); !recorded) {
    logging::error(kAgentRelayLogTarget, "refused ZevrinAI panel write approval because audit logging failed",
                   {logging::field("error", recorded.error().message())});
    co_await send_error_frame(socket, "ZevrinAI could not record write approval",
                              "Try again before allowing additional AI writes.");
    co_return;
  }
  chat.panel_write_approval->store(true);
  co_await announce_approval(socket, true);
}

// Turns one agent event into its frame or its handler. The event is a by-value parameter and lives
// in this coroutine, which is why the writers below may hold pointers into it while a send is
// suspended.
asio::awaitable<void> on_event(Turn& turn, AgentEvent event) {
  WebSocket& socket = *turn.chat.socket;
  if (const auto* chunk = event.get_if<AgentEvent::Chunk>()) {
    co_await send_text_field(socket, "chunk", "content", chunk->content);
  } else if (const auto* execute = event.get_if<AgentEvent::QueryExecute>()) {
    // The same frame type announces a permitted query in on_permit_request; the client cannot tell
    // the two apart by type.
    co_await send_text_field(socket, "query_execute", "sql", execute->sql);
  } else if (const auto* rows = event.get_if<AgentEvent::QueryResult>()) {
    auto sending = send_frame(socket, {"query_result", [rows](json::Writer& w) {
                                         w.key("sql");
                                         w.string(rows->sql);
                                         w.key("columns");
                                         json::write_json(w, rows->columns);
                                         w.key("rows");
                                         json::write_json(w, rows->rows);
                                         w.key("execution_time_ms");
                                         w.unsigned_integer(rows->execution_time_ms);
                                         w.key("total_rows");
                                         json::write_json(w, rows->total_rows);
                                       }});
    (void)co_await std::move(sending);
  } else if (const auto* affected = event.get_if<AgentEvent::QueryAffected>()) {
    auto sending = send_frame(socket, {"query_affected", [affected](json::Writer& w) {
                                         w.key("sql");
                                         w.string(affected->sql);
                                         w.key("affected_rows");
                                         w.unsigned_integer(affected->affected_rows);
                                         w.key("execution_time_ms");
                                         w.unsigned_integer(affected->execution_time_ms);
                                       }});
    (void)co_await std::move(sending);
  } else if (const auto* confirm = event.get_if<AgentEvent::ConfirmRequest>()) {
    // A newer request replaces an older one still waiting.
    turn.pending = PendingConfirmation{random_uuid_v4(true), !turn.config.review_all->load() && !confirm->is_read_only};
    // The frame gets the same id and permission that were just stored, and on_confirm_response
    // compares the answer with the stored ones.
    auto sending = send_frame(socket, {"confirm_request", [pending = *turn.pending, confirm](json::Writer& w) {
                                         w.key("confirmation_id");
                                         w.string(pending.id);
                                         w.key("can_allow_writes_for_panel");
                                         w.boolean(pending.can_allow);
                                         w.key("is_read_only");
                                         w.boolean(confirm->is_read_only);
                                         w.key("sql");
                                         w.string(confirm->sql);
                                         w.key("dangers");
                                         json::write_json(w, confirm->dangers);
                                       }});
    (void)co_await std::move(sending);
  } else if (const auto* permit = event.get_if<AgentEvent::PermitRequest>()) {
    co_await on_permit_request(turn, *permit);
  } else if (event.get_if<AgentEvent::PanelWriteGrant>() != nullptr) {
    co_await on_grant_request(turn);
  } else if (const auto* failed = event.get_if<AgentEvent::QueryError>()) {
    // A failed query does not end the turn; the agent may go on with further events.
    auto sending = send_frame(socket, {"query_error", [failed](json::Writer& w) {
                                         w.key("sql");
                                         w.string(failed->sql);
                                         w.key("error");
                                         w.string(failed->message);
                                       }});
    (void)co_await std::move(sending);
  } else if (const auto* end = event.get_if<AgentEvent::ResponseEnd>()) {
    // This too leaves the turn open, which ends when the event channel does. Unlike the streamed
    // answer's closing frame, it has no "sql" field.
    auto sending = send_frame(socket, {"response_end", [end](json::Writer& w) {
                                         w.key("content");
                                         w.string(end->response.content);
                                         write_reply_origin(w, end->response);
                                       }});
    (void)co_await std::move(sending);
  }
}

// ---- the client's messages ----

asio::awaitable<void> on_confirm_response(Turn& turn, const json::JsonValue& message) {
  // Without a boolean "approved" the message is ignored and the question stays open. Otherwise a
  // matching id settles it, a missing id denies it, and a wrong id changes nothing.
  const json::JsonValue* approved = message.as_object().find("approved");
  if (approved == nullptr || !approved->is_bool()) co_return;
  const json::JsonValue* given = message.as_object().find("confirmation_id");
  const bool has_id = given != nullptr && given->is_string();
  if (turn.pending && has_id && same_id(given->as_string(), turn.pending->id)) {
    const json::JsonValue* allow = message.as_object().find("allow_writes_for_panel");
    // Four conditions must hold. A denial sent with "allow_writes_for_panel": true still gives
    // false, and so does an approval of a question that did not offer the choice.
    const bool allowed =
        approved->as_bool() && turn.pending->can_allow && allow != nullptr && allow->is_bool() && allow->as_bool();
    // Cleared before the answer is passed on, so a repeat of the same id finds nothing pending and
    // is only logged.
    turn.pending.reset();
    auto answering = turn.confirmations.send(AgentConfirmation{approved->as_bool(), allowed});
    (void)co_await std::move(answering);
    co_return;
  }
  // An answer without an id cannot be tied to the question, so the waiting query is denied rather
  // than left hanging, and the client is asked to reload.
  if (!has_id && turn.pending) {
    turn.pending.reset();
    auto denying = turn.confirmations.send(AgentConfirmation{false, false});
    (void)co_await std::move(denying);
    co_await send_text_field(*turn.chat.socket, "warning", "message",
                             "ZevrinAI confirmation format changed. Reload before approving another write.");
  }
  // Neither the given nor the pending id goes to the log.
  logging::warn(kAgentRelayLogTarget, "ignored stale or unsolicited AI confirmation response");
}

// Anything but the turn's own control messages is kept for the socket's
// loop, which answers it as it would have between turns.
void hold_request(Turn& turn, std::string text) {
  // The queue belongs to the chat and not to the turn, so what is kept here is still there when
  // handle_ai_chat takes over again.
  std::deque<std::string>& held = turn.chat.held_requests;
  // With 16 already waiting, the 17th is dropped. Only the log shows it; the client gets no frame.
  if (held.size() >= kMaxHeldRequests) {
    logging::warn(kAgentRelayLogTarget, "dropped an AI chat request sent while too many were waiting for a turn");
    return;
  }
  held.push_back(std::move(text));
}

// Splits the client's frames during a turn: three control types act at once, and everything else
// waits. Text that is not JSON, or has no string "type", leaves the kind empty and is held as
// well, so handle_text gives its usual error later.
asio::awaitable<void> on_client_text(Turn& turn, std::string text) {
  auto parsed = json::parse(text);
  const json::JsonValue* type = parsed && parsed->is_object() ? parsed->as_object().find("type") : nullptr;
  const std::string_view kind = type != nullptr && type->is_string() ? std::string_view(type->as_string()) : "";
  if (kind != "confirm_response" && kind != "set_review_all" && kind != "set_write_approval") {
    hold_request(turn, std::move(text));
    co_return;
  }
  // Reading `parsed` is valid here, because a non-empty kind comes only from a parsed object.
  const json::JsonValue* value = parsed->as_object().find("value");
  if (kind == "confirm_response") {
    co_await on_confirm_response(turn, *parsed);
  } else if (kind == "set_review_all") {
    if (value == nullptr || !value->is_bool()) co_return;
    // The run sees the new value through the shared flag. Switching review-all on also withdraws
    // the panel's approval; switching it off does not bring the approval back.
    turn.config.review_all->store(value->as_bool());
    if (value->as_bool()) {
      auto revoking = revoke_and_announce_panel_write_approval(*turn.chat.socket, turn.chat.panel_write_approval,
                                                               engine_copy(turn.engine));
      co_await std::move(revoking);
    }
  } else if (kind == "set_write_approval") {
    // The client may only withdraw approval this way. True, a missing value or another type is
    // logged and ignored; turning it on goes through on_grant_request.
    if (value != nullptr && value->is_bool() && !value->as_bool()) {
      auto revoking = revoke_and_announce_panel_write_approval(*turn.chat.socket, turn.chat.panel_write_approval,
                                                               engine_copy(turn.engine));
      co_await std::move(revoking);
    } else {
      logging::warn(kAgentRelayLogTarget, "ignored unsolicited AI panel write-approval grant");
    }
  }
}

// Each tick: the session must still exist.
asio::awaitable<void> on_tick(Turn& turn) {
  ChatSocket& chat = turn.chat;
  auto checking = sdk::service_of<sdk::Teardown>(**engine_of(chat.state)).session_exists(chat.token);
  if (co_await std::move(checking)) co_return;
  // Cleared before the slower steps below, so the run can see the loss while the audit and the
  // frames are still under way.
  chat.session_active->store(false);
  auto revoking =
      revoke_and_announce_panel_write_approval(*chat.socket, chat.panel_write_approval, engine_copy(turn.engine));
  co_await std::move(revoking);
  co_await send_error_frame(*chat.socket, "Database session expired", "Reconnect before using ZevrinAI");
  // Makes the loop stop. If no outcome has arrived by then, the run is cancelled.
  turn.ended = true;
}

// ---- the sources ----

asio::awaitable<Ready> next_event(ops::ai::AgentEventReceiver& events) {
  // An empty optional means the channel has ended, which differs from a wait that was called off:
  // that one leaves by an exception.
  auto receiving = events.receive();
  std::optional<AgentEvent> event = co_await std::move(receiving);
  if (!event) co_return EventsEnded{};
  co_return std::move(*event);
}

asio::awaitable<Ready> next_progress(ProgressReceiver& progress) {
  auto receiving = progress.receive();
  auto report = co_await std::move(receiving);
  if (!report) co_return ProgressEnded{};
  co_return std::move(*report);
}

asio::awaitable<Ready> next_message(WebSocket& socket) {
  // Socket errors come back as values inside the result, not as exceptions, so the loop has to
  // tell a called-off receive from a real failure.
  auto receiving = socket.receive();
  co_return co_await std::move(receiving);
}

// Takes a point in time, not a duration. The wait is set up anew in each round, and a duration
// would start over whenever another source came first.
asio::awaitable<Ready> next_tick(std::chrono::steady_clock::time_point due) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, due);
  auto waiting = timer.async_wait(asio::use_awaitable);
  co_await std::move(waiting);
  co_return Tick{};
}

asio::awaitable<Ready> agent_finished(core::ChannelReceiver<AIResult<AIQueryResult>>& done) {
  auto receiving = done.receive();
  auto outcome = co_await std::move(receiving);
  if (!outcome) co_return NothingYet{};  // the run was dropped
  co_return AgentFinished{std::move(*outcome)};
}

// The agent run, apart from the loop that relays for it: its outcome goes
// on `done`. It owns its engine copy and channel ends, so dropping the turn
// (its cancellation) releases all of them wherever it waits.
asio::awaitable<void> run_agent(AIQueryEngine engine, AgentTurn request, ops::ai::AgentEventSender events,
                                ops::ai::AgentConfirmationReceiver confirmations, ops::ai::AgentPermitReceiver permits,
                                AgentConfig config, core::ChannelSender<AIResult<AIQueryResult>> done) {
  auto running = engine.chat_autonomous(
      std::move(request.provider), std::move(request.model), std::move(request.messages), std::move(request.schema),
      std::move(request.focus), std::move(events), std::move(confirmations), std::move(permits), std::move(config));
  // The channel has room for one outcome and this is the only one sent, so there is no need to
  // wait. The result is ignored, since the relay may be gone.
  AIResult<AIQueryResult> outcome = co_await std::move(running);
  (void)done.try_send(std::move(outcome));
}

}  // namespace

// Applies to turns that start later; a running turn has already read its period.
void set_session_watch_period(std::chrono::milliseconds period) { watch_period_ms.store(period.count()); }

asio::awaitable<void> handle_autonomous_chat(ChatSocket& chat, const AIQueryEngine& engine, AgentTurn request,
                                             ProgressReceiver progress) {
  // Fails before anything is spawned, so an early return leaves no run behind.
  auto base = sdk::service_of<sdk::QueryExecution>(**engine_of(chat.state)).agent_config(chat.token);
  if (!base) {
    co_await send_ai_error(*chat.socket, base.error());
    co_return;
  }
  AgentConfig config = std::move(*base);
  // New for each turn and shared by the two config copies made below, which is how a
  // set_review_all message reaches the run midway.
  config.review_all = std::make_shared<std::atomic<bool>>(request.review_all);
  config.panel_write_approval = chat.panel_write_approval;
  config.database_generation = chat.database_generation;
  config.session_alive = chat.session_active;
  config.execution_gate = chat.execution_gate;
  // A plain number, fixed at the chat's opening, beside the live counter it is to be compared
  // with.
  config.target_generation = chat.expected_generation;

  // The relay keeps the receiving end of events and outcome and the sending end of confirmations
  // and permits; the run gets the opposite ends.
  auto [event_sender, events] = core::make_channel<AgentEvent>(ops::ai::kAgentEventCapacity);
  auto [confirmation_sender, confirmations] = core::make_channel<AgentConfirmation>(ops::ai::kAgentAnswerCapacity);
  auto [permit_sender, permits] = core::make_channel<AgentExecutionPermit>(ops::ai::kAgentAnswerCapacity);
  auto [done_sender, done] = core::make_channel<AIResult<AIQueryResult>>(1);
  Turn turn{chat, engine, config, std::move(confirmation_sender), std::move(permit_sender)};

  const auto executor = co_await asio::this_coro::executor;
  // The run lives in its own coroutine on this strand; the signal stays with
  // its completion so that cancelling it after this routine returned is safe.
  auto cancel = std::make_shared<asio::cancellation_signal>();
  {
    auto run = run_agent(engine, std::move(request), std::move(event_sender), std::move(confirmations),
                         std::move(permits), config, std::move(done_sender));
    // The completion handler owns a pointer to the signal and drops the run's exception. After
    // such an exception no outcome has been sent, and the relay learns of the end from the
    // channels.
    asio::co_spawn(executor, std::move(run),
                   asio::bind_cancellation_slot(cancel->slot(), [cancel](std::exception_ptr) {}));
  }

  const std::chrono::milliseconds period(watch_period_ms.load());
  // The first tick is due at once, so the session is checked as the turn begins and not a full
  // period later.
  auto due = std::chrono::steady_clock::now();
  std::minstd_rand shuffle(std::random_device{}());
  while (!turn.ended) {
    using Op = decltype(asio::co_spawn(executor, next_event(events), asio::deferred));
    // All sources return the same awaitable type, so their deferred operations fit into one vector
    // whose length may change from round to round. Nothing starts before the group is awaited.
    std::vector<Op> ops;
    ops.push_back(asio::co_spawn(executor, next_event(events), asio::deferred));
    // Must stay second: the check for a called-off receive below finds the socket by index 1.
    ops.push_back(asio::co_spawn(executor, next_message(*chat.socket), asio::deferred));
    ops.push_back(asio::co_spawn(executor, next_tick(due), asio::deferred));
    if (turn.progress_open) ops.push_back(asio::co_spawn(executor, next_progress(progress), asio::deferred));
    // After the outcome is in, this channel has nothing more to give and would only wake the loop.
    if (!turn.outcome) ops.push_back(asio::co_spawn(executor, agent_finished(done), asio::deferred));
    auto group = asio::experimental::make_parallel_group(std::move(ops));
    // The first source to finish cancels the others, but the group completes only when all have
    // stopped. No receive is therefore still running when the handlers or the next round use the
    // socket and channels.
    auto first = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, failures, results] = co_await std::move(first);
    // Every source that gave something is handled; which first is left to chance.
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // A source that left by an exception, as a cancelled timer does, has no result to handle.
      if (failures[i]) continue;
      // A socket wait that was called off reports an error without having
      // read anything; the socket's real end shows again at the next wait.
      if (i == 1 && order.front() != 1 && !std::get<std::expected<WsMessage, WsError>>(results[i])) continue;
      ready.push_back(i);
    }
    std::shuffle(ready.begin(), ready.end(), shuffle);
    for (std::size_t i : ready) {
      // A handler may have ended the turn. If a close frame came first, an agent event of the same
      // round is not relayed.
      if (turn.ended) break;
      Ready& item = results[i];
      if (auto* event = std::get_if<AgentEvent>(&item)) {
        co_await on_event(turn, std::move(*event));
      } else if (std::holds_alternative<EventsEnded>(item)) {
        // The run lets go of its events only as it finishes, and hands its
        // outcome over in the same step.
        if (!turn.outcome) {
          if (auto outcome = done.try_receive()) turn.outcome = std::move(*outcome);
        }
        turn.ended = true;
      } else if (auto* report = std::get_if<ops::ai::SchemaLoadProgress>(&item)) {
        co_await send_progress_report(*chat.socket, *report);
      } else if (std::holds_alternative<ProgressEnded>(item)) {
        turn.progress_open = false;
      } else if (auto* message = std::get_if<std::expected<WsMessage, WsError>>(&item)) {
        if (!*message || (*message)->kind == WsMessageKind::Close) {
          // Nothing asked of a closed socket runs.
          chat.held_requests.clear();
          turn.ended = true;
        } else if ((*message)->kind == WsMessageKind::Text) {
          // Frames that are neither text nor close are passed over during a turn.
          co_await on_client_text(turn, std::move((*message)->data));
        }
      } else if (std::holds_alternative<Tick>(item)) {
        // Counted from now, not from the old due time, so late ticks do not bunch up. With a
        // period of 1000 ms, a tick due at 5.0 s and handled at 5.4 s is followed by one at 6.4 s.
        due = std::chrono::steady_clock::now() + period;
        co_await on_tick(turn);
      } else if (auto* finished = std::get_if<AgentFinished>(&item)) {
        // Does not end the loop by itself: events still queued are relayed until their channel
        // ends.
        turn.outcome = std::move(finished->outcome);
      }
    }
  }

  if (turn.outcome) {
    if (!*turn.outcome) {
      co_await send_ai_error(*chat.socket, turn.outcome->error());
    } else {
      const AIQueryResult& result = **turn.outcome;
      co_await send_text_field(*chat.socket, "context", "summary", result.schema_summary);
      if (result.truncation_warning) {
        co_await send_text_field(*chat.socket, "warning", "message", *result.truncation_warning);
      }
    }
  } else {
    // The run may still be waiting for a confirmation or a permit that will not come. Terminal
    // cancellation makes it unwind and release its engine copy and channel ends.
    cancel->emit(asio::cancellation_type::terminal);
  }
}

}  // namespace zevrindb::server::routes::ws
