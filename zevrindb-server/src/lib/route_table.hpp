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

}  // namespace zevrindb::server
