#pragma once

// What the tool routes that work on a client's MCP database session share:
// the session found (or reopened after an idle reap) and one step run on it.

#include <functional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "routes/answers.hpp"
#include "routes/mcp/guard.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"

namespace zevrindb::server::routes::mcp {

// Test seam: awaited after the session was found and before the step uses
// it, so a test can close the engine session in between. Empty by default.
using SessionFoundHook = std::function<boost::asio::awaitable<void>(std::string token)>;
void set_session_found_hook(SessionFoundHook hook);
boost::asio::awaitable<void> session_found(const std::string& token);

// Whether the step's failure came from the engine session being gone: a
// reap between finding the session and using it.
bool session_lost(sdk::ZevrinDb& engine, const std::string& token, const core::ZevrinDbError& error);

// `step(token)` on the client's session. A session that vanished under the
// step is reopened and the step run once more: answering the lost session's
// 401 would make the sidecar drop its token and pair again.
template <typename Step>
auto on_client_session(sdk::ZevrinDb& engine, std::string client_id, Step step) -> decltype(step(std::string())) {
  for (int attempt = 0;; ++attempt) {
    auto ensuring = sdk::service_of<sdk::McpSessions>(engine).mcp_ensure_session(client_id);
    auto token = co_await std::move(ensuring);
    if (!token) co_return std::unexpected(std::move(token.error()));
    co_await session_found(*token);
    auto stepping = step(*token);
    auto done = co_await std::move(stepping);
    if (done || attempt > 0 || !session_lost(engine, *token, done.error())) co_return done;
  }
}

// The steps a tool of a group shares: the guard chain with the route's own
// path, the group check, then `step(token)` on the client's session, whose
// compact JSON text is answered under "data".
template <typename Step>
boost::asio::awaitable<Response> run_grouped_tool(const AppState& state, const Request& request, std::string path,
                                                  core::McpToolGroup group, Step step) {
  auto context = co_await authorize_mcp_tool_request(state, request.headers, path);
  if (!context) co_return error_answer(std::move(context.error()));
  sdk::ZevrinDb& engine = *state.engine;
  auto authorizing = sdk::service_of<sdk::McpState>(engine).mcp_authorize_tool_group(context->client_id, group);
  if (auto allowed = co_await std::move(authorizing); !allowed) co_return error_answer(std::move(allowed.error()));
  auto running = on_client_session(engine, context->client_id, std::move(step));
  auto data = co_await std::move(running);
  if (!data) co_return error_answer(std::move(data.error()));
  co_return data_answer(*data);
}

}  // namespace zevrindb::server::routes::mcp
