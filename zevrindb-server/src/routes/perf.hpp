#pragma once

// The monitor's routes: the activity snapshot and process list of the
// caller's session's server, ending its sessions by id, its most expensive
// statements and a recorded sample of one, and resetting its statement
// statistics. Each request gets its own performance manager.

#include <boost/asio/awaitable.hpp>

#include "lib/route_inputs.hpp"
#include "zevrindb/perf/top_queries.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::perf {

boost::asio::awaitable<Response> get_snapshot(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> get_processes(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> kill_process(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> kill_batch(const AppState& state, Request& request, RouteInput& input);
// The top-queries body, shared with the MCP tool: a missing privilege is a
// 200 with the notice, a bad window 400, any other failure 500 "Internal error".
Response top_queries_answer(zevrindb::perf::TopQueriesOutcome outcome);

boost::asio::awaitable<Response> get_top_queries(const AppState& state, Request& request, RouteInput& input,
                                                 const QueryParams<QueryMap>& query_string);
boost::asio::awaitable<Response> get_query_sample(const AppState& state, Request& request, RouteInput& input,
                                                  const QueryParams<QueryMap>& query_string);
boost::asio::awaitable<Response> reset_top_query_stats(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::perf
