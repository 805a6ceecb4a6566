#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "routes/debug_records.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::debug {

// The registrable domains whose https pages the desktop may open: the
// maker's site, its documentation site and Oracle's site, or the
// comma-separated list in ZEVRINDB_EXTERNAL_URL_DOMAINS.
std::vector<std::string> allowed_external_domains();

// An absolute https address without user name or password whose lower-cased
// host is one of `domains` or ends with "." and one of them. A trailing dot
// on the host is kept, so such a host fails.
bool is_allowed_external_url(std::string_view url, std::span<const std::string> domains);
bool is_allowed_external_url(std::string_view url);

boost::asio::awaitable<Response> get_log_level(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> set_log_level(const AppState& state, Request& request, RouteInput& input,
                                               const JsonBody<SetLogLevelRequest>& json_body);
boost::asio::awaitable<Response> open_log_dir(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> open_url(const AppState& state, Request& request, RouteInput& input,
                                          const JsonBody<OpenUrlRequest>& json_body);

}  // namespace zevrindb::server::routes::debug
