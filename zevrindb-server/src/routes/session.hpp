#pragma once

// What the front-end asks about its own browser session: GET /api/session
// (what it is connected to), POST /api/session/app (a session without a
// database connection), GET /api/connections/group (the other connections
// of its group) and DELETE or POST /api/disconnect.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::session {

boost::asio::awaitable<Response> get_session(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> create_app_session(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_group(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> disconnect(const AppState& state, Request& request, RouteInput& input);

// The answer with a Set-Cookie header carrying `token` (Secure when the
// client came over https); the cookie error when the header cannot be built.
Response with_session_cookie(Response answer, const Request& request, std::string_view token);

}  // namespace zevrindb::server::routes::session
