#pragma once

// POST /api/import: CSV text, a JSON array of objects or an SQL script, up to
// 50 MiB of body, into one table of the session.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::import_ {

inline constexpr std::size_t kMaxImportBody = 52'428'800;

boost::asio::awaitable<Response> import_data(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::import_
