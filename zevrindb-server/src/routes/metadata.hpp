#pragma once

// What the connected database kind offers, the server's databases, and
// moving the session to another database of the same server.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::metadata {

boost::asio::awaitable<Response> get_metadata(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_databases(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> switch_database(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::metadata
