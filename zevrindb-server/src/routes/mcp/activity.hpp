#pragma once

#include <boost/asio/awaitable.hpp>

#include "routes/mcp_records.hpp"
#include "zevrindb/server/router.hpp"

// The MCP activity log as the settings screen reads, sizes and clears it.
namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> activity(const AppState& state, Request& request, RouteInput& input,
                                          const QueryParams<ActivityQuery>& query_string);
boost::asio::awaitable<Response> clear_activity(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> activity_status(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::mcp
