#pragma once

// The data browser's table rows: one page with its count, and single-row
// inserts, updates and deletes, through the session's DataManager.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::data {

boost::asio::awaitable<Response> get_rows(const AppState& state, Request& request, RouteInput& input,
                                          const QueryParams<core::RowQueryOptions>& query_string);
boost::asio::awaitable<Response> insert_row(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> update_row(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> delete_row(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::data
