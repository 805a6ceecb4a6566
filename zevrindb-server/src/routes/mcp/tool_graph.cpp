/*
 * Supplies one step, from session token to JSON text, and leaves authorisation, the group check
 * and the session to run_grouped_tool.
 */
#include "routes/mcp/tool_graph.hpp"

#include <string>
#include <utility>

#include "routes/mcp/tool_session.hpp"
#include "routes/mcp_records.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;

asio::awaitable<Response> tool_graph(const AppState& state, Request& request, RouteInput&,
                                     const QueryParams<ToolGraphParams>& query_string) {
  // A copy in this frame, which the step refers to until the tool has been awaited.
  const ToolGraphParams params = *query_string;
  sdk::ZevrinDb& engine = *state.engine;
  // The builder's graph whole, or its first error alone.
  auto step = [&engine, &params](std::string token) -> asio::awaitable<Expected<std::string>> {
    // Schema and limit are passed without being moved, so the step can run again with another
    // token.
    auto building =
        sdk::service_of<sdk::QueryExecution>(engine).build_graph(std::move(token), params.schema, params.limit);
    auto graph = co_await std::move(building);
    if (!graph) co_return std::unexpected(std::move(graph.error()));
    // The step must yield finished JSON text, so the graph is serialised here.
    co_return core::json::to_compact(*graph);
  };
  co_return co_await run_grouped_tool(state, request, "/api/mcp/graph", core::McpToolGroup::Schema, std::move(step));
}

}  // namespace zevrindb::server::routes::mcp
