#pragma once

// POST /api/connect and POST /api/connect/test: a connection typed into the
// connect screen, opened as the browser's session (or beside its others) or
// only tried.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "routes/connection_records.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::connection {

boost::asio::awaitable<Response> connect(const AppState& state, Request& request, RouteInput& input,
                                         const JsonBody<ConnectRequest>& json_body);
boost::asio::awaitable<Response> test_connection(const AppState& state, Request& request, RouteInput& input,
                                                 const JsonBody<ConnectRequest>& json_body);

// GET and POST /api/auth/url-login: a credential blob (or a redeemed
// hand-off) opened as the browser's only session.
boost::asio::awaitable<Response> url_login(const AppState& state, Request& request, RouteInput& input);
// POST /api/auth/handoff: stages a sealed blob under a one-shot token.
boost::asio::awaitable<Response> create_handoff(const AppState& state, Request& request, RouteInput& input);

// SQL Server blobs come from the gateway, which names its own proxies as
// targets: trust their certificate unless the blob says otherwise.
void apply_pam_mssql_defaults(core::ConnectionInfo& info);

// What the connect routes share.
core::SslMode ssl_mode_of(const std::optional<std::string>& text);
std::optional<std::string> caller_token(const Request& request);
Response connect_answer(core::DatabaseType kind, const std::optional<std::string>& connection_id);

// Fills an empty password from the saved connection `saved_password_id`
// of the caller's namespace when that record describes the same target and
// has a stored password; raises the TLS mode to the saved one, never lowers
// it. Desktop program only; any obstacle leaves `info` as it was.
boost::asio::awaitable<void> merge_saved_password(const AppState& state, const Request& request,
                                                  core::ConnectionInfo& info,
                                                  const std::optional<std::string>& saved_password_id);

}  // namespace zevrindb::server::routes::connection
