#pragma once

// The bearer checks of the sidecar's routes. Each check takes the route's own
// path text, used in the unavailable answer and the lock denial reason.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "routes/answers.hpp"
#include "zevrindb/auth/mcp.hpp"
#include "zevrindb/server/http.hpp"
#include "zevrindb/server/state.hpp"

namespace zevrindb::server::routes::mcp {

// Whether the bridge runs on this server: desktop loopback server with MCP
// not switched off at start-up.
bool mcp_bridge_available(const AppState& state) noexcept;

// Availability, bearer, MCP state, token, then the per-client rate limit
// (only calls that pass the token check are counted).
boost::asio::awaitable<Expected<auth::McpAuthContext>> authenticate_mcp_request(const AppState& state,
                                                                                const Headers& headers,
                                                                                std::string_view path);
// The status route's check: the above, then the lock rule, not audited.
boost::asio::awaitable<Expected<auth::McpAuthContext>> authorize_mcp_request(const AppState& state,
                                                                             const Headers& headers,
                                                                             std::string_view path);
// The tool routes' check: the above with an audited lock refusal, then the
// activity-log size.
boost::asio::awaitable<Expected<auth::McpAuthContext>> authorize_mcp_tool_request(const AppState& state,
                                                                                  const Headers& headers,
                                                                                  std::string_view path);

}  // namespace zevrindb::server::routes::mcp
