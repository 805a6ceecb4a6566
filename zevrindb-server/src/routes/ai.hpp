#pragma once

// The AI assistant without a socket: POST /api/ai/generate-sql, POST
// /api/ai/chat, and GET /api/ai/providers, which also builds the caller's
// saved provider when no registry serves it.

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::ai {

boost::asio::awaitable<Response> generate_sql(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> chat(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_providers(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::ai
