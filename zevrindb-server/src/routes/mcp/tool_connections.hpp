#pragma once

#include <boost/asio/awaitable.hpp>

#include "routes/mcp_records.hpp"
#include "zevrindb/server/router.hpp"

// The sidecar's connection tools: the allowlisted saved connections, the
// client's MCP database session opened and closed, its server's databases
// and the switch to another of them. No tool group gates them.
namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> tool_list_connections(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> tool_connect(const AppState& state, Request& request, RouteInput& input,
                                              const JsonBody<ToolConnectRequest>& json_body);
boost::asio::awaitable<Response> tool_disconnect(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> tool_list_databases(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> tool_switch_database(const AppState& state, Request& request, RouteInput& input,
                                                      const JsonBody<ToolSwitchDatabaseRequest>& json_body);

}  // namespace zevrindb::server::routes::mcp
