#pragma once

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/json/value.hpp"
#include "zevrindb/server/router.hpp"

// The MCP policy of the settings screen: read, patch, and one client's
// override set or removed. Every change goes through the engine's one
// serialised settings edit.
namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> get_settings(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> update_settings(const AppState& state, Request& request, RouteInput& input,
                                                 const JsonBody<core::json::JsonValue>& json_body);
boost::asio::awaitable<Response> put_client_override(const AppState& state, Request& request, RouteInput& input,
                                                     const JsonBody<core::json::JsonValue>& json_body);
boost::asio::awaitable<Response> delete_client_override(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::mcp
