#pragma once

// The reset screen's routes, on the desktop program's own server only: POST
// /api/reset/factory (wipe the program's data and secrets, with a report) and
// POST /api/quit (answer, then leave through the program's orderly exit).

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::reset {

boost::asio::awaitable<Response> factory_reset(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> quit_app(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::reset
