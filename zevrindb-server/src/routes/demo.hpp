#pragma once

// POST /api/demo/connect: a fresh copy of the built-in demo database, opened
// as a SQLite session that replaces the browser's session or, with
// `additive`, joins its connection group.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes {

// The optional body of the demo route.
struct DemoConnectRequest {
  bool additive = false;
};

void read_json(core::json::Reader& r, DemoConnectRequest& value);

namespace demo {

boost::asio::awaitable<Response> connect_demo(const AppState& state, Request& request, RouteInput& input);

}  // namespace demo
}  // namespace zevrindb::server::routes
