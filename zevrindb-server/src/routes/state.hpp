#pragma once

// Screen state kept in the caller's workspace: the UI state, the query tabs,
// the query editor text and one graph layout per schema, each read with GET
// and replaced with POST under /api/state.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::state {

boost::asio::awaitable<Response> get_ui_state(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> save_ui_state(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> get_query_tabs(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> save_query_tabs(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> get_query_editor(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> save_query_editor(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> get_graph_state(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> save_graph_state(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::state
