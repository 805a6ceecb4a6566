#pragma once

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::health {

inline constexpr const char* kCommit = "0000000";
inline constexpr const char* kBuiltAt = "2026-01-01T00:00:00Z";

boost::asio::awaitable<Response> health(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> version_check(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::health
