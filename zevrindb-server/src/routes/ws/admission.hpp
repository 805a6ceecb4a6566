#pragma once

// What happens before a socket exists: the handshake's own checks, the
// Origin against the Host, the session token of the handshake, the session
// lookups and, for the chat socket in standalone mode, the choice of another
// connection of the caller's group.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/http.hpp"
#include "zevrindb/server/state.hpp"
#include "zevrindb/server/websocket.hpp"

namespace zevrindb::server::routes::ws {

struct WsRoute {
  std::string_view name;    // as the origin-rejection log names it
  bool chooses_connection;  // honours "?connection_id=" in standalone mode
};

inline constexpr WsRoute kQueryRoute{"ws_query", false};
inline constexpr WsRoute kAiChatRoute{"ws_ai_chat", true};

// The scheme, "://", the lower-case host and any port other than the
// scheme's default, of an http or https origin without credentials or path.
std::optional<std::string> canonical_origin(std::string_view text);

// Whether the Origin header is the Host header's own origin, or the one
// ZEVRINDB_WS_ALLOWED_ORIGIN names (read at every call).
bool ws_origin_allowed(const Headers& headers);

void log_ws_origin_rejection(const Headers& headers, std::string_view route);

// The first non-empty session cookie, else the text after "Bearer ".
std::optional<std::string> extract_token_from_upgrade(const Headers& headers);

// The first non-empty "connection_id=" value of the query, not decoded.
std::optional<std::string> connection_id_from_query(std::optional<std::string_view> query);

// The refusal of a request that is no WebSocket handshake, if it is not one.
std::optional<Response> handshake_refusal(const Request& request);

// The session token the socket is to serve, or the refusal to answer with.
// Changes nothing.
boost::asio::awaitable<std::expected<std::string, Response>> admit_upgrade(const AppState& state,
                                                                           const Request& request, WsRoute route);

// A socket task as the routes start it: the socket, a copy of the state and
// the admitted session token, all its own.
using SocketTask = boost::asio::awaitable<void> (*)(std::shared_ptr<WebSocket>, AppState, std::string);

// The refusal of `admit_upgrade`, or the upgrade that runs `task` on the socket.
boost::asio::awaitable<Response> upgrade_to(const AppState& state, const Request& request, WsRoute route,
                                            SocketTask task);

}  // namespace zevrindb::server::routes::ws
