#pragma once

#include <boost/asio/awaitable.hpp>

#include "routes/mcp_records.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::mcp {

// The graph of one schema of the client's session; part of the schema tool group.
boost::asio::awaitable<Response> tool_graph(const AppState& state, Request& request, RouteInput& input,
                                            const QueryParams<ToolGraphParams>& query_string);

}  // namespace zevrindb::server::routes::mcp
