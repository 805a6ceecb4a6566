#include "routes/mcp/tool_query.hpp"

#include <utility>

#include "routes/answers.hpp"
#include "routes/mcp/guard.hpp"
#include "routes/mcp/tool_session.hpp"
#include "routes/mcp_records.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"

namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> tool_query(const AppState& state, Request& request, RouteInput&,
                                            const JsonBody<ToolQueryRequest>& json_body) {
  const ToolQueryRequest& body = *json_body;
  auto context = co_await authorize_mcp_tool_request(state, request.headers, "/api/mcp/query");
  if (!context) co_return error_answer(std::move(context.error()));
  sdk::ZevrinDb& engine = *state.engine;
  // The engine finds (or reopens) the session itself; a session reaped
  // between that and the statement gets the same one retry as the other tools.
  for (int attempt = 0;; ++attempt) {
    auto querying =
        sdk::service_of<sdk::McpSessions>(engine).mcp_query(context->client_id, body.sql, body.max_rows, body.offset);
    auto outcome = co_await std::move(querying);
    if (outcome) co_return data_answer_of(*outcome);
    if (attempt > 0 || !outcome.error().is<core::errors::SessionNotFound>()) {
      co_return error_answer(std::move(outcome.error()));
    }
  }
}

}  // namespace zevrindb::server::routes::mcp
