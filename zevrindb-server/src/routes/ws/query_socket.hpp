#pragma once

// The query socket: SQL texts in, the outcome streamed back as JSON frames
// (column descriptions, numbered row batches, totals; or one frame).

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/server/websocket.hpp"

namespace zevrindb::server::routes::ws {

// The socket task: runs the client's statements one after another on the
// token's session until the socket or the session ends.
boost::asio::awaitable<void> handle_ws_authed(std::shared_ptr<WebSocket> socket, AppState state, std::string token);

// The text of an "error" frame: connection details and very long driver
// messages stay out of it.
std::string sanitize_query_error(const core::ZevrinDbError& error);

// GET /api/ws/query.
boost::asio::awaitable<Response> ws_query(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::ws
