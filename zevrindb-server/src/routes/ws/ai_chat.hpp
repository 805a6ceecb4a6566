#pragma once

// The AI chat socket: the AI panel's questions in, streamed answers (or, in
// agent mode, the agent's events) out, and the panel write approval that
// lives as long as the socket.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/async_rw_lock.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/ops/ai/engine.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/server/websocket.hpp"

namespace zevrindb::server::routes::ws {

using ProgressReceiver = core::ChannelReceiver<ops::ai::SchemaLoadProgress>;

// What a chat socket keeps from open to close.
struct ChatSocket {
  std::shared_ptr<WebSocket> socket;
  AppState state;
  std::string token;
  std::shared_ptr<std::atomic<bool>> panel_write_approval;
  std::shared_ptr<std::atomic<std::uint64_t>> database_generation;
  std::uint64_t expected_generation = 0;
  std::shared_ptr<core::AsyncRwLock> execution_gate;
  std::shared_ptr<std::atomic<bool>> session_active;
  std::string default_provider;
  std::string default_model;
  // Requests an agent turn read off the socket while it waited for the
  // client's answers; they run, in order, once the turn is over. The panel
  // may ask again as soon as the answer ends, before the turn has finished.
  std::deque<std::string> held_requests;
};

// One server message: {"type": type, ...what `fields` writes}.
struct ChatFrame {
  std::string_view type;
  std::function<void(core::json::Writer&)> fields;
};
void write_json(core::json::Writer& w, const ChatFrame& frame);

// Sends the frame; a failed send is the caller's to judge.
boost::asio::awaitable<std::expected<void, WsError>> send_frame(WebSocket& socket, ChatFrame frame);
// {"type": "error", "reason", "action"}; a failed send is ignored.
boost::asio::awaitable<void> send_error_frame(WebSocket& socket, std::string_view reason, std::string_view action);
// {"type": "status", "state": "loading_schema", "percent", "phase"}; a failed send is ignored.
boost::asio::awaitable<void> send_progress_report(WebSocket& socket, const ops::ai::SchemaLoadProgress& report);
// An AI service error with its own texts, any other with its display text.
boost::asio::awaitable<void> send_ai_error(WebSocket& socket, const core::ZevrinDbError& error);

// The socket task: opening checks, then one turn per chat request until the
// socket ends.
boost::asio::awaitable<void> handle_ai_chat(std::shared_ptr<WebSocket> socket, AppState state, std::string token);

// One streamed answer with its progress, pieces and closing messages.
boost::asio::awaitable<void> handle_streaming_chat(WebSocket& socket, const ops::ai::AIQueryEngine& engine,
                                                   std::string provider, std::string model,
                                                   std::vector<ops::ai::ChatMessage> messages, std::string schema,
                                                   std::optional<std::vector<std::string>> focus,
                                                   std::optional<std::string> mode, ProgressReceiver progress);

// Withdraws a grant (only the call that turns the flag off audits it);
// sends nothing and never fails.
boost::asio::awaitable<void> revoke_panel_write_approval(const std::shared_ptr<std::atomic<bool>>& flag,
                                                         const std::optional<ops::ai::AIQueryEngine>& engine);
// The same, then {"type": "write_approval_state", "enabled": false} whether
// or not a grant was held.
boost::asio::awaitable<void> revoke_and_announce_panel_write_approval(
    WebSocket& socket, const std::shared_ptr<std::atomic<bool>>& flag,
    const std::optional<ops::ai::AIQueryEngine>& engine);

// GET /api/ws/ai-chat.
boost::asio::awaitable<Response> ws_ai_chat(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::ws
