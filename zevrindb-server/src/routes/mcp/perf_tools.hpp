#pragma once

// The sidecar's monitor tools: the activity snapshot, the process list and
// the most expensive statements of the server behind the client's MCP
// session, behind the tool guard and the perf tool group.

#include <boost/asio/awaitable.hpp>

#include "lib/route_inputs.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> tool_perf_snapshot(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> tool_perf_processes(const AppState& state, Request& request, RouteInput& input);
// A missing privilege answers 200 with the notice, marked so that the call
// does not count as tool activity.
boost::asio::awaitable<Response> tool_perf_top_queries(const AppState& state, Request& request, RouteInput& input,
                                                       const QueryParams<QueryMap>& query_string);

}  // namespace zevrindb::server::routes::mcp
