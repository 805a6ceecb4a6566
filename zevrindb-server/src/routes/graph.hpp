#pragma once

// The entity-relationship graph of one schema for the graph tab.

#include <boost/asio/awaitable.hpp>

#include "routes/query_records.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::graph {

boost::asio::awaitable<Response> get_graph(const AppState& state, Request& request, RouteInput& input,
                                           const QueryParams<GraphParams>& query_string);

}  // namespace zevrindb::server::routes::graph
