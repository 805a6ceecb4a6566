#pragma once

// Agent mode on the AI chat socket: one agent run inside the socket's task,
// its events relayed to the panel and the panel's confirmations, approval
// changes and the session watch relayed back.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "routes/ws/ai_chat.hpp"

namespace zevrindb::server::routes::ws {

// The request of an agent turn.
struct AgentTurn {
  std::string provider;
  std::string model;
  std::vector<ops::ai::ChatMessage> messages;
  std::string schema;
  std::optional<std::vector<std::string>> focus;
  bool review_all = false;
};

// Runs one agent turn to its end, or until the socket ends or the session is
// found gone; sends only through the chat's socket and never closes it.
boost::asio::awaitable<void> handle_autonomous_chat(ChatSocket& chat, const ops::ai::AIQueryEngine& engine,
                                                    AgentTurn request, ProgressReceiver progress);

// How often a turn checks that its session still exists (one second); tests
// shorten it.
void set_session_watch_period(std::chrono::milliseconds period);

}  // namespace zevrindb::server::routes::ws
