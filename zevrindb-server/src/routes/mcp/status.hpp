#pragma once

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::mcp {

// Who the paired caller is and what it may do: always read-only, with the
// tool groups and row limits in force for it.
boost::asio::awaitable<Response> status(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::mcp
