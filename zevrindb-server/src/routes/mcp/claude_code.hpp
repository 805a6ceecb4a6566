#pragma once

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

// Registering the sidecar with Claude Code by driving its `claude` tool, found
// with `which` on the program's own PATH; every step is a child process with
// a time limit.
namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> claude_code_status(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> install_claude_code(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::mcp
