#pragma once

// Notebook pages in the caller's workspace: GET /api/scratchpads, and GET,
// PUT and DELETE /api/scratchpads/{id}.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::scratchpad {

boost::asio::awaitable<Response> list_scratchpads(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> get_scratchpad(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> save_scratchpad(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> delete_scratchpad(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::scratchpad
