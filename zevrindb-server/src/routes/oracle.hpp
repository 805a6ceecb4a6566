/*
 * Declares the Oracle client's status route, with the same parameters as the other routes.
 */
#pragma once

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::oracle {

boost::asio::awaitable<Response> client_status(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::oracle
