#pragma once

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

// The paired clients of the settings screen: the list with key fingerprints,
// and revoking one or all (their tokens dropped, their MCP database sessions
// closed, each revocation audited).
namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> list_clients(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> revoke_client(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> revoke_all_clients(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::mcp
