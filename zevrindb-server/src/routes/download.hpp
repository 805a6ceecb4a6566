#pragma once

// The download stash: POST /api/download parks a file the front-end holds,
// GET /api/download/{id} hands it to the browser as an attachment.

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::download {

inline constexpr std::size_t kBodyLimit = 33'554'432;

boost::asio::awaitable<Response> download(const AppState& state, Request& request, RouteInput& input,
                                          const RawBody<kDownloadBodyLimit>&);
boost::asio::awaitable<Response> serve(const AppState& state, Request& request, RouteInput& input);

// Whom a stash entry belongs to: the browser's own session (its cookie or
// bearer token), whichever connection tab is active.
std::expected<std::string, core::ZevrinDbError> stash_owner(const Request& request);

// This module's error form: {"error":{"message":…,"status":…}}, without a code.
Response err(unsigned status, std::string_view message);

}  // namespace zevrindb::server::routes::download
