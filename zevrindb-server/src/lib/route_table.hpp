#pragma once

#include <string_view>
#include <vector>

#include "lib/route_inputs.hpp"
#include "zevrindb/server/http.hpp"

namespace zevrindb::server {

struct RouteSpec {
  Method method;
  std::string_view path;
  std::string_view handler;  // "module::function" in the routes folder
  InputSpec input;
  bool tool_activity = false;  // an MCP tool route, under `record_tool_activity`
};

// The API routes in registration order.
const std::vector<RouteSpec>& route_table();

// Writes that must land once they have started, even when the client stops
// waiting: stored settings and state, the end of a session. Other requests are
// cancelled when their client goes away. A path outside the table (the
// desktop program's own routes, the front-end) runs to its end unless it
// only reads.
bool runs_to_end(Method method, std::string_view path);

}  // namespace zevrindb::server
