#pragma once

// The lock screen's routes, on the desktop program's own server only: GET
// /api/lock (the lock state), POST /api/lock and POST /api/lock/unlock.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::lock {

boost::asio::awaitable<Response> get_lock(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> lock_now(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> unlock(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::lock
