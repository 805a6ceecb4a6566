/*
 * Serves an AI chat socket from its opening checks to its close. The main loop handles one text at
 * a time, taking requests held back during an agent turn before it reads new frames. Each text
 * passes the session and lock checks, then acts as a control message or starts a turn, which
 * either streams an answer or hands the socket to the agent relay. The panel's write approval is a
 * shared flag that starts off and is withdrawn on request, when review-all is asked for, and when
 * the loop ends. Outgoing messages all pass through one frame function, which writes a JSON object
 * with its type first.
 */
#include "routes/ws/ai_chat.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "routes/ai_reply.hpp"
#include "routes/answers.hpp"
#include "routes/ws/admission.hpp"
#include "routes/ws/agent_relay.hpp"
#include "routes/ws/send_json.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/ops/ai/extract_sql.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::ws {

namespace asio = boost::asio;
namespace json = core::json;
namespace logging = core::logging;
using ops::ai::AIQueryEngine;
using ops::ai::AIQueryResult;
using ops::ai::ChatMessage;
using ops::ai::SchemaLoadProgress;

namespace {

constexpr std::string_view kAiChatLogTarget = "zevrindb_server::routes::ws";
// These bound how many reports and text pieces may wait between the engine that produces them and
// the relay that sends them.
constexpr std::size_t kProgressCapacity = 16;
constexpr std::size_t kChunkCapacity = 64;

constexpr std::string_view kSessionExpired = "Database session expired";
constexpr std::string_view kReconnect = "Reconnect before using ZevrinAI";
constexpr std::string_view kSetApiKey = "Set ZEVRINDB_AI_API_KEY environment variable";

// A chat request as read from a text frame; none of its texts is ever logged.
struct ChatRequest {
  // Used when the request has no "schema", or one that is not a string.
  std::string schema = "public";
  std::string provider;
  std::string model;
  std::vector<ChatMessage> messages;
  // Unset when "focused_tables" is missing or no array. An empty array gives a set but empty list,
  // so the two cases stay distinct.
  std::optional<std::vector<std::string>> focus;
  // "autonomous" selects the agent; any other value, or none, is passed on to the streamed chat.
  std::optional<std::string> mode;
  bool review_all = false;
};

// Null for a missing key and for a message that is no object, so callers need no check of their
// own. The pointer leads into `message` and lasts no longer than it.
const json::JsonValue* member(const json::JsonValue& message, std::string_view key) {
  return message.is_object() ? message.as_object().find(key) : nullptr;
}

// A value of the wrong type counts as missing: "provider": 5 falls back to the default like no
// provider at all.
std::optional<std::string> string_member(const json::JsonValue& message, std::string_view key) {
  const json::JsonValue* value = member(message, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// Not the opposite of is_false: for a missing value, null or the text "true", both return false,
// so neither a grant nor a withdrawal is read into it.
bool is_true(const json::JsonValue* value) { return value != nullptr && value->is_bool() && value->as_bool(); }
bool is_false(const json::JsonValue* value) { return value != nullptr && value->is_bool() && !value->as_bool(); }

// None when "messages" is missing or no array; elements that are not
// {role: text, content: text} are dropped.
std::optional<ChatRequest> chat_request_of(const json::JsonValue& message, const ChatSocket& chat) {
  const json::JsonValue* messages = member(message, "messages");
  if (messages == nullptr || !messages->is_array()) return std::nullopt;
  ChatRequest request;
  // Of [{"role":"user","content":"hi"},{"role":"user"}] only the first is kept. An array that ends
  // up empty still makes a valid request.
  for (const json::JsonValue& item : messages->as_array()) {
    auto role = string_member(item, "role");
    auto content = string_member(item, "content");
    if (role && content) request.messages.push_back({std::move(*role), std::move(*content)});
  }
  if (auto schema = string_member(message, "schema")) request.schema = std::move(*schema);
  // The default stands in for a missing or non-string value only; an empty string is kept as
  // given.
  request.provider = string_member(message, "provider").value_or(chat.default_provider);
  request.model = string_member(message, "model").value_or(chat.default_model);
  if (const json::JsonValue* focus = member(message, "focused_tables"); focus && focus->is_array()) {
    // Entries that are not strings are skipped: ["a", 3, "b"] becomes a and b.
    std::vector<std::string> tables;
    for (const json::JsonValue& table : focus->as_array()) {
      if (table.is_string()) tables.push_back(table.as_string());
    }
    request.focus = std::move(tables);
  }
  request.mode = string_member(message, "mode");
  request.review_all = is_true(member(message, "review_all"));
  return request;
}

// Not a coroutine itself: it returns the awaitable of send_frame, which owns the frame. The frame
// holds only a view of `state`, which must last until the send is done; callers pass literals.
asio::awaitable<std::expected<void, WsError>> send_status(WebSocket& socket, std::string_view state) {
  return send_frame(socket, {"status", [state](json::Writer& w) {
                               w.key("state");
                               w.string(state);
                             }});
}

// The piece is captured by reference, so it must outlive the awaited send. A failed send does not
// stop the stream.
asio::awaitable<void> send_chunk(WebSocket& socket, const std::string& piece) {
  auto sending = send_frame(socket, {"chunk", [&piece](json::Writer& w) {
                                       w.key("content");
                                       w.string(piece);
                                     }});
  (void)co_await std::move(sending);
}

// The session's AI front, or none when it cannot be had.
asio::awaitable<std::optional<AIQueryEngine>> current_engine(ChatSocket& chat) {
  // No database engine, a failed lookup and no configured AI all give none. Callers want the
  // result only for auditing, so the reason does not matter to them.
  auto engine = engine_of(chat.state);
  if (!engine) co_return std::nullopt;
  auto fetching = (*engine)->ai().ai_engine(chat.token);
  auto found = co_await std::move(fetching);
  if (!found || !*found) co_return std::nullopt;
  co_return std::move(**found);
}

// The engine is fetched only to audit the change. Without one, the approval is withdrawn all the
// same.
asio::awaitable<void> revoke_and_announce(ChatSocket& chat) {
  auto fetching = current_engine(chat);
  std::optional<AIQueryEngine> engine = co_await std::move(fetching);
  auto revoking = revoke_and_announce_panel_write_approval(*chat.socket, chat.panel_write_approval, engine);
  co_await std::move(revoking);
}

// What a receive on one of two channels gave: not waited out (the other came
// first), the channel's end, or an item.
template <typename T>
using Received = std::optional<std::optional<T>>;

// Waits for the first of two channels; the other receive is cancelled, and
// whatever it still took before its cancellation is handed back too.
template <typename A, typename B>
asio::awaitable<std::pair<Received<A>, Received<B>>> first_of(core::ChannelReceiver<A>& a,
                                                              core::ChannelReceiver<B>& b) {
  // Both receives run as coroutines on the caller's executor. The group resumes only after the
  // cancelled one has stopped too, so neither channel has a receive pending on return.
  const auto executor = co_await asio::this_coro::executor;
  auto from_a = asio::co_spawn(executor, a.receive(), asio::deferred);
  auto from_b = asio::co_spawn(executor, b.receive(), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(from_a), std::move(from_b));
  auto first = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, a_failed, a_item, b_failed, b_item] = co_await std::move(first);
  (void)order;
  std::pair<Received<A>, Received<B>> out;
  // The emplace fills the outer level only. A channel that ended gives a set outer and an empty
  // inner optional, while a cancelled receive leaves the outer one empty; relay_stream depends on
  // the difference.
  if (!a_failed) out.first.emplace(std::move(a_item));
  if (!b_failed) out.second.emplace(std::move(b_item));
  co_return out;
}

// Relays progress reports and text pieces as they come, a report first when
// both are waiting, until the pieces' channel ends. Failed sends are ignored:
// the answer runs to its end.
asio::awaitable<void> relay_stream(WebSocket& socket, ProgressReceiver& progress,
                                   core::ChannelReceiver<std::string>& chunks) {
  // After progress has ended, only the pieces are waited for. An ended channel would win each
  // further wait at once and keep the loop spinning.
  bool progress_open = true;
  for (;;) {
    if (!progress_open) {
      auto receiving = chunks.receive();
      auto piece = co_await std::move(receiving);
      if (!piece) co_return;
      co_await send_chunk(socket, *piece);
      continue;
    }
    auto waiting = first_of(progress, chunks);
    auto [report, piece] = co_await std::move(waiting);
    // One round can bring both a report and a piece, so the two are checked independently and
    // neither is lost.
    if (report) {
      if (*report)
        co_await send_progress_report(socket, **report);
      else
        progress_open = false;
    }
    if (piece) {
      // The end of the pieces ends the relay even if progress is still open; reports that come
      // later are not sent.
      if (!*piece) co_return;
      co_await send_chunk(socket, **piece);
    }
  }
}

asio::awaitable<void> send_answer_end(WebSocket& socket, const AIQueryResult& result) {
  // The order is context, then a warning if the context was cut short, then the closing frame,
  // which the client can take as the end of the answer.
  auto context = send_frame(socket, {"context", [&result](json::Writer& w) {
                                       w.key("summary");
                                       w.string(result.schema_summary);
                                     }});
  (void)co_await std::move(context);
  if (result.truncation_warning) {
    auto warning = send_frame(socket, {"warning", [&result](json::Writer& w) {
                                         w.key("message");
                                         w.string(*result.truncation_warning);
                                       }});
    (void)co_await std::move(warning);
  }
  // May find no SQL in the answer; the "sql" key is written either way.
  const std::optional<std::string> sql = ops::ai::extract_sql(result.response.content);
  auto end = send_frame(socket, {"response_end", [&result, &sql](json::Writer& w) {
                                   w.key("content");
                                   w.string(result.response.content);
                                   w.key("sql");
                                   json::write_json(w, sql);
                                   write_reply_origin(w, result.response);
                                 }});
  (void)co_await std::move(end);
}

// One chat request: the engine afresh, new channels, the streamed answer (or
// the agent), then "ready" whatever happened.
asio::awaitable<void> run_turn(ChatSocket& chat, ChatRequest request) {
  WebSocket& socket = *chat.socket;
  // The approval is withdrawn before the turn has started anything, so no query of this turn can
  // run on an older one.
  if (request.review_all) {
    auto revoking = revoke_and_announce(chat);
    co_await std::move(revoking);
  }
  (void)co_await send_status(socket, "thinking");
  // The AI was configured when the chat opened but may have changed since. An error from the
  // lookup and a missing engine are therefore told apart and answered differently.
  auto fetching = (*engine_of(chat.state))->ai().ai_engine_for_user(chat.token);
  auto engine = co_await std::move(fetching);
  if (!engine) {
    co_await send_error_frame(socket, engine.error().message(), "Check your session");
  } else if (!*engine) {
    co_await send_error_frame(socket, "AI provider no longer configured", "Reconfigure AI in Settings");
  } else {
    // The sending end goes into this turn's engine and the receiving end to whichever path runs,
    // so reports of different turns do not mix.
    auto [progress_sender, progress] = core::make_channel<SchemaLoadProgress>(kProgressCapacity);
    const AIQueryEngine turn_engine = std::move(**engine).with_progress_sender(std::move(progress_sender));
    // An absent mode does not equal the text, so it takes the streaming path.
    if (request.mode == "autonomous") {
      AgentTurn turn{std::move(request.provider), std::move(request.model), std::move(request.messages),
                     std::move(request.schema),   std::move(request.focus), request.review_all};
      auto running = handle_autonomous_chat(chat, turn_engine, std::move(turn), std::move(progress));
      co_await std::move(running);
    } else {
      auto streaming = handle_streaming_chat(socket, turn_engine, std::move(request.provider), std::move(request.model),
                                             std::move(request.messages), std::move(request.schema),
                                             std::move(request.focus), std::move(request.mode), std::move(progress));
      co_await std::move(streaming);
    }
  }
  (void)co_await send_status(socket, "ready");
}

// One text frame; false when the receive loop is to end.
asio::awaitable<bool> handle_text(ChatSocket& chat, const std::string& text) {
  // The checks run from the outside in: session, lock, JSON, control type, chat request. Only a
  // lost session ends the socket; the other failures send an error and keep the loop going.
  WebSocket& socket = *chat.socket;
  sdk::ZevrinDb& engine = **engine_of(chat.state);
  auto checking = engine.teardown().session_exists(chat.token);
  if (!co_await std::move(checking)) {
    // The flag is shared beyond this chat object, so other holders learn of the loss too.
    chat.session_active->store(false);
    co_await send_error_frame(socket, kSessionExpired, kReconnect);
    co_return false;
  }
  // A chat opened before the lock runs nothing for it until the unlock.
  if (engine.master_key().is_locked()) {
    co_await send_error_frame(socket, core::ZevrinDbError(core::errors::Locked{}).message(),
                              "Unlock ZevrinDB to go on");
    co_return true;
  }
  // A frame with bad JSON costs the client only that frame.
  auto parsed = json::parse(text);
  if (!parsed) {
    co_await send_error_frame(socket, "Invalid JSON message",
                              "Send a valid JSON object with 'messages' and 'schema' fields");
    co_return true;
  }
  // Valid JSON that is no object gives no type here and ends at the missing "messages" error
  // below.
  const std::optional<std::string> type = string_member(*parsed, "type");
  // Between turns there is no running agent to tell, and each request brings its own "review_all".
  // What remains to do is to withdraw the approval when the value is true.
  if (type == "set_review_all") {
    if (is_true(member(*parsed, "value"))) co_await revoke_and_announce(chat);
    co_return true;
  }
  if (type == "set_write_approval") {
    // Only an explicit false is honoured, the same rule that on_client_text applies during an
    // agent turn.
    if (is_false(member(*parsed, "value"))) {
      co_await revoke_and_announce(chat);
    } else {
      logging::warn(kAiChatLogTarget, "ignored unsolicited AI panel write-approval grant");
    }
    co_return true;
  }
  if (type == "confirm_response") co_return true;  // only an agent turn reads confirmations
  // Types not handled above are read as chat requests, as are messages without a type.
  std::optional<ChatRequest> request = chat_request_of(*parsed, chat);
  if (!request) {
    co_await send_error_frame(socket, "Missing 'messages' array",
                              "Include a 'messages' array with {role, content} objects");
    co_return true;
  }
  // The socket's loop waits here for the whole turn. A streamed answer reads no client frames
  // meanwhile, while an agent turn reads them itself and may leave some in `held_requests`.
  auto turn = run_turn(chat, std::move(*request));
  co_await std::move(turn);
  co_return true;
}

// The opening checks; none when the socket is to end (after any error sent).
asio::awaitable<std::optional<ChatSocket>> open_chat(std::shared_ptr<WebSocket> socket, AppState state,
                                                     std::string token) {
  auto engine_or = engine_of(state);
  if (!engine_or) co_return std::nullopt;
  sdk::ZevrinDb& engine = **engine_or;
  ChatSocket chat;
  // Made anew for each socket, so an approval given on one chat does not carry over to another.
  chat.panel_write_approval = std::make_shared<std::atomic<bool>>(false);
  auto generation = engine.session_services().database_generation(token);
  auto gate = engine.query_execution().database_execution_guard(token);
  auto active = engine.teardown().session_active_flag(token);
  if (!generation || !gate || !active) co_return std::nullopt;  // the session is gone: nothing to say
  chat.database_generation = std::move(*generation);
  // The baseline for this chat's lifetime. If the counter reads 5 here and 6 later, the agent
  // relay treats the database as changed and refuses to grant approval.
  chat.expected_generation = chat.database_generation->load();
  chat.execution_gate = std::move(*gate);
  chat.session_active = std::move(*active);

  // Used here only to check that AI is available and to pick the defaults; run_turn fetches its
  // own engine.
  auto fetching = engine.ai().ai_engine(token);
  auto ai = co_await std::move(fetching);
  if (!ai) {
    co_await send_error_frame(*socket, ai.error().message(), "Check your session");
    co_return std::nullopt;
  }
  // The advice depends on the setup: with a secret store the user is sent to Settings, without one
  // to the environment variable.
  if (!*ai) {
    co_await send_error_frame(*socket, "No AI provider configured",
                              engine.secret_store() ? "Open Settings to configure your AI provider" : kSetApiKey);
    co_return std::nullopt;
  }
  const std::vector<ops::ai::ProviderInfo> providers = (*ai)->list_providers();
  if (providers.empty()) {
    co_await send_error_frame(*socket, "No AI providers registered", kSetApiKey);
    co_return std::nullopt;
  }
  // The first provider listed and its first model serve requests that name none. If it lists no
  // models, the default model keeps its initial value.
  chat.default_provider = providers.front().provider_type;
  if (!providers.front().models.empty()) chat.default_model = providers.front().models.front();
  // Moved only after the last early return, because the error frames above still need the socket
  // and the lookups still need the token.
  chat.socket = std::move(socket);
  chat.state = std::move(state);
  chat.token = std::move(token);
  co_return chat;
}

}  // namespace

// The callback writes its keys into the object opened here, so it must add complete key and value
// pairs and leave the object open. Without a callback the frame is just {"type":"..."}.
void write_json(json::Writer& w, const ChatFrame& frame) {
  w.begin_object();
  w.key("type");
  w.string(frame.type);
  if (frame.fields) frame.fields(w);
  w.end_object();
}

// Takes the frame by value so that it lives in this coroutine until the send is done. What its
// callback refers to still belongs to the caller, who must keep it until then.
asio::awaitable<std::expected<void, WsError>> send_frame(WebSocket& socket, ChatFrame frame) {
  auto sending = send_json(socket, frame);
  co_return co_await std::move(sending);
}

asio::awaitable<void> send_error_frame(WebSocket& socket, std::string_view reason, std::string_view action) {
  auto sending = send_frame(socket, {"error", [reason, action](json::Writer& w) {
                                       w.key("reason");
                                       w.string(reason);
                                       w.key("action");
                                       w.string(action);
                                     }});
  (void)co_await std::move(sending);
}

// Shares the "status" type with "thinking" and "ready"; the client tells them apart by "state".
asio::awaitable<void> send_progress_report(WebSocket& socket, const SchemaLoadProgress& report) {
  auto sending = send_frame(socket, {"status", [&report](json::Writer& w) {
                                       w.key("state");
                                       w.string("loading_schema");
                                       w.key("percent");
                                       w.unsigned_integer(report.percent);
                                       w.key("phase");
                                       w.string(report.phase);
                                     }});
  (void)co_await std::move(sending);
}

asio::awaitable<void> send_ai_error(WebSocket& socket, const core::ZevrinDbError& error) {
  // An AI service error brings its own reason and action. Other errors have only a message, so
  // general advice is added.
  if (const auto* ai = error.get_if<core::errors::AIServiceError>()) {
    co_await send_error_frame(socket, ai->reason, ai->action);
    co_return;
  }
  co_await send_error_frame(socket, error.message(), "Try again or check your configuration");
}

// Runs the answer and its relay side by side, then closes with the context and the full text. The
// progress receiver is a parameter held here because the relay works on a reference to it.
asio::awaitable<void> handle_streaming_chat(WebSocket& socket, const AIQueryEngine& engine, std::string provider,
                                            std::string model, std::vector<ChatMessage> messages, std::string schema,
                                            std::optional<std::vector<std::string>> focus,
                                            std::optional<std::string> mode, ProgressReceiver progress) {
  // The sending end is moved into the answer and no copy stays here. A copy would keep the channel
  // open after the answer is done, and relay_stream would wait without end.
  auto [chunk_sender, chunks] = core::make_channel<std::string>(kChunkCapacity);
  // The answer and the relay take turns on this task; neither adds a thread.
  auto answer = engine.chat_stream(std::move(provider), std::move(model), std::move(messages), std::move(schema),
                                   std::move(focus), std::move(mode), std::move(chunk_sender));
  auto relay = relay_stream(socket, progress, chunks);
  const auto executor = co_await asio::this_coro::executor;
  auto answering = asio::co_spawn(executor, std::move(answer), asio::deferred);
  auto relaying = asio::co_spawn(executor, std::move(relay), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(answering), std::move(relaying));
  // Waiting for both means that the pieces have been relayed before the closing frames go out.
  auto both = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto [order, answer_failed, result, relay_failed] = co_await std::move(both);
  (void)order;
  // The group hands exceptions over as values; rethrowing passes them to the caller instead of
  // losing them.
  if (answer_failed) std::rethrow_exception(answer_failed);
  if (relay_failed) std::rethrow_exception(relay_failed);
  // Pieces sent before the failure stay with the client; an error frame follows them in place of
  // the closing ones.
  if (!result) {
    co_await send_ai_error(socket, result.error());
    co_return;
  }
  co_await send_answer_end(socket, *result);
}

// Turns the approval off first and audits afterwards, so a failing audit cannot keep it alive.
// Granting in the agent relay goes the other way round and records first.
asio::awaitable<void> revoke_panel_write_approval(const std::shared_ptr<std::atomic<bool>>& flag,
                                                  const std::optional<AIQueryEngine>& engine) {
  // Only the caller that sees the flag go from on to off audits the revocation.
  if (!flag->exchange(false)) co_return;
  // The approval is already off at this point; the log line stands in for the audit record.
  if (!engine) {
    logging::warn(kAiChatLogTarget, "ZevrinAI panel write-approval revoked without an AI engine to audit it");
    co_return;
  }
  auto recording = engine->record_panel_write_approval(false);
  if (auto recorded = co_await std::move(recording); !recorded) {
    logging::warn(kAiChatLogTarget, "failed to audit ZevrinAI panel write-approval revocation",
                  {logging::field("error", recorded.error().message())});
  }
}

// The frame goes out even if the flag was already off, so a client that asked gets the state
// confirmed.
asio::awaitable<void> revoke_and_announce_panel_write_approval(WebSocket& socket,
                                                               const std::shared_ptr<std::atomic<bool>>& flag,
                                                               const std::optional<AIQueryEngine>& engine) {
  auto revoking = revoke_panel_write_approval(flag, engine);
  co_await std::move(revoking);
  auto sending = send_frame(socket, {"write_approval_state", [](json::Writer& w) {
                                       w.key("enabled");
                                       w.boolean(false);
                                     }});
  (void)co_await std::move(sending);
}

asio::awaitable<void> handle_ai_chat(std::shared_ptr<WebSocket> socket, AppState state, std::string token) {
  // The socket, state and token are handed over for good. They come back inside the ChatSocket, or
  // are released if the opening fails.
  auto opening = open_chat(std::move(socket), std::move(state), std::move(token));
  std::optional<ChatSocket> opened = co_await std::move(opening);
  if (!opened) co_return;
  ChatSocket& chat = *opened;
  (void)co_await send_status(*chat.socket, "ready");
  // Matches the flag that open_chat has just created as off, so the panel starts from the true
  // state.
  auto approval = send_frame(*chat.socket, {"write_approval_state", [](json::Writer& w) {
                                              w.key("enabled");
                                              w.boolean(false);
                                            }});
  (void)co_await std::move(approval);

  for (;;) {
    std::string text;
    // Held requests go first and oldest first, since they arrived before anything still unread on
    // the socket.
    if (!chat.held_requests.empty()) {
      text = std::move(chat.held_requests.front());
      chat.held_requests.pop_front();
    } else {
      auto receiving = chat.socket->receive();
      auto message = co_await std::move(receiving);
      // A receive error, a close and any other non-text frame all end the chat here, whereas an
      // agent turn passes over frames that are neither text nor close.
      if (!message || message->kind != WsMessageKind::Text) break;
      text = std::move(message->data);
    }
    // `text` is passed by reference and must stay in scope until the handling has been awaited.
    auto handling = handle_text(chat, text);
    if (!co_await std::move(handling)) break;
  }
  // Reached on each way out of the loop. The flag may be shared with an agent's config, so it is
  // turned off rather than just dropped; no frame announces it, as the socket is done.
  auto fetching = current_engine(chat);
  std::optional<AIQueryEngine> engine = co_await std::move(fetching);
  auto revoking = revoke_panel_write_approval(chat.panel_write_approval, engine);
  co_await std::move(revoking);
}

// Returns the awaitable of upgrade_to directly, so the state and the request must live until the
// caller has awaited it.
asio::awaitable<Response> ws_ai_chat(const AppState& state, Request& request, RouteInput&) {
  return upgrade_to(state, request, kAiChatRoute, handle_ai_chat);
}

}  // namespace zevrindb::server::routes::ws
