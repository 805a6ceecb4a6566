#pragma once

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::health {

boost::asio::awaitable<Response> health(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> version_check(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::health
