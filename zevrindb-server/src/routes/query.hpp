#pragma once

// Statements typed in the editor: running one, running one the danger check
// held back once the user confirmed it, one statement on several connections
// of the caller's group, and the session's query history.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::query {

boost::asio::awaitable<Response> execute_query(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> execute_confirmed(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> broadcast_query(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> query_history(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> clear_query_history(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::query
