#pragma once

#include <boost/asio/awaitable.hpp>

#include "routes/mcp_records.hpp"
#include "zevrindb/server/router.hpp"

// The pairing exchange: the sidecar's pair, verify and poll, the window's
// pending list and answer. The three sidecar answers are flat objects.
namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> pair(const AppState& state, Request& request, RouteInput& input,
                                      const JsonBody<PairRequest>& json_body);
boost::asio::awaitable<Response> verify(const AppState& state, Request& request, RouteInput& input,
                                        const JsonBody<VerifyRequest>& json_body);
boost::asio::awaitable<Response> poll(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> respond(const AppState& state, Request& request, RouteInput& input,
                                         const JsonBody<RespondRequest>& json_body);
boost::asio::awaitable<Response> pending_requests(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::mcp
