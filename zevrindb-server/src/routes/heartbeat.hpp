#pragma once

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::heartbeat {

boost::asio::awaitable<Response> heartbeat(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::heartbeat
