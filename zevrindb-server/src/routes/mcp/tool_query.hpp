#pragma once

#include <boost/asio/awaitable.hpp>

#include "routes/mcp_records.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::mcp {

// One read-only statement on the client's session, answered one page at a
// time; a statement that would need the user's confirmation is never run.
boost::asio::awaitable<Response> tool_query(const AppState& state, Request& request, RouteInput& input,
                                            const JsonBody<ToolQueryRequest>& json_body);

}  // namespace zevrindb::server::routes::mcp
