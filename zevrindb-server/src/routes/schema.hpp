#pragma once

// The schema sidebar and table details: one question to the session's driver
// per request, answered as the driver gives it (order kept, nothing cached),
// the choice of the session's current schema, and the editor's autocomplete.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::schema {

boost::asio::awaitable<Response> list_schemas(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> set_schema(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_tables(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_columns(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_indexes(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_constraints(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_foreign_keys(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> view_definition(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> table_ddl(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> autocomplete(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::schema
