#pragma once

// POST /api/connect and POST /api/connect/test: a connection typed into the
// connect screen, opened as the browser's session (or beside its others) or
// only tried.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::connection {

boost::asio::awaitable<Response> connect(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> test_connection(const AppState& state, Request& request, RouteInput& input);

// Fills an empty password from the saved connection `saved_password_id`
// of the caller's namespace when that record describes the same target and
// has a stored password; raises the TLS mode to the saved one, never lowers
// it. Desktop program only; any obstacle leaves `info` as it was.
boost::asio::awaitable<void> merge_saved_password(const AppState& state, const Request& request,
                                                  core::ConnectionInfo& info,
                                                  const std::optional<std::string>& saved_password_id);

}  // namespace zevrindb::server::routes::connection
