#pragma once

// Vaults attached as sources of saved connections: list, attach, detach and
// refresh. The session routes act on the caller's namespace; their public
// twins on "shared". All exist only on the desktop program's own server.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::vault {

boost::asio::awaitable<Response> list(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> add(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> remove(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> refresh(const AppState& state, Request& request, RouteInput& input);

// The public twins that bind tokens or delete configurations answer Locked
// while the program is locked, before the body is read or anything is sent.
boost::asio::awaitable<Response> list_public(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> add_public(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> remove_public(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> refresh_public(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::vault
