#pragma once

// The monitor's routes: the activity snapshot and process list of the
// caller's session's server, ending its sessions by id, and resetting its
// statement statistics. Each request gets its own performance manager.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::perf {

boost::asio::awaitable<Response> get_snapshot(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> get_processes(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> kill_process(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> kill_batch(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> reset_top_query_stats(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::perf
