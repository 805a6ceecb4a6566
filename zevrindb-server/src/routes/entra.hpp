#pragma once

// Interactive Microsoft sign-in for SQL Server token mode: start a flow, take
// the code back from the sign-in callback page, hand the token to the poller.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "routes/entra_records.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::entra {

// "http://" + the Host value + "/", with a leading "127.0.0.1" written as
// "localhost"; Auth "missing Host header" when there is none or it holds
// anything but tabs and visible ASCII.
std::expected<std::string, core::ZevrinDbError> redirect_uri_from_host(const Headers& headers);

boost::asio::awaitable<Response> start(const AppState& state, Request& request, RouteInput& input,
                                       const JsonBody<StartRequest>& json_body);
boost::asio::awaitable<Response> callback(const AppState& state, Request& request, RouteInput& input,
                                          const JsonBody<CallbackRequest>& json_body);
boost::asio::awaitable<Response> poll(const AppState& state, Request& request, RouteInput& input,
                                      const JsonBody<PollRequest>& json_body);

}  // namespace zevrindb::server::routes::entra
