#pragma once

#include <string_view>
#include <vector>

#include "zevrindb/server/http.hpp"
#include "zevrindb/server/route_handler.hpp"

namespace zevrindb::server {

struct RouteSpec {
  Method method;
  std::string_view path;
  Access access;
  RouteHandler handler;
  bool tool_activity = false;  // an MCP tool route, under `record_tool_activity`
  // A write that must land once it has started, even when the client stops
  // waiting: stored settings and state, the end of a session. Other requests
  // are cancelled when their client goes away.
  bool runs_to_end = false;
};

enum RouteFacts : unsigned {
  kToolActivity = 1U << 0U,
  kRunsToEnd = 1U << 1U,
};

// An entry bound to the handler `F`, whose parameters fix the input it reads.
template <auto F>
RouteSpec route(Method method, std::string_view path, Access access, unsigned facts = 0) {
  return {method, path, access, make_route_handler(F), (facts & kToolActivity) != 0, (facts & kRunsToEnd) != 0};
}

// The API routes in registration order.
const std::vector<RouteSpec>& route_table();

// Whether the request runs to its end when its client goes away: the
// route's own fact; a path outside the table (the desktop program's own
// routes, the front-end) runs to its end unless it only reads.
bool runs_to_end(Method method, std::string_view path);

}  // namespace zevrindb::server
