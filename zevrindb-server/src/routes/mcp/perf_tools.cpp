/*
 * Answers three monitor tools by one path: authorise the caller, turn its client id into a session
 * token, fetch the performance manager for that token, run one operation and shape the result as a
 * response. The snapshot and the process list share a template that differs just in the operation
 * passed in. The top queries tool walks the same path by hand, because it has parameters to read
 * along the way and a permission refusal to mark. A failed step ends the request with its own
 * error, and later steps do not run.
 */
#include "routes/mcp/perf_tools.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "routes/answers.hpp"
#include "routes/mcp/guard.hpp"
#include "routes/mcp/tool_activity.hpp"
#include "routes/perf.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/perf/top_queries.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;
using core::ZevrinDbError;
using QueryMap = std::map<std::string, std::string>;

namespace {

// The guard, the perf group, then the engine token of the client's session;
// every refusal comes before anything the request asks for is looked at.
asio::awaitable<Expected<std::string>> perf_session(const AppState& state, const Request& request,
                                                    std::string_view path) {
  auto authorizing = authorize_mcp_tool_request(state, request.headers, path);
  auto context = co_await std::move(authorizing);
  if (!context) co_return std::unexpected(std::move(context.error()));
  sdk::ZevrinDb& engine = *state.engine;
  // The group is checked before the session is ensured, so a client without the perf group is
  // turned away before this call touches its database session.
  auto checking = engine.mcp().mcp_authorize_tool_group(context->client_id, core::McpToolGroup::Perf);
  if (auto allowed = co_await std::move(checking); !allowed) co_return std::unexpected(std::move(allowed.error()));
  auto ensuring = engine.mcp_sessions().mcp_ensure_session(context->client_id);
  co_return co_await std::move(ensuring);
}

// The session's monitor runs one operation; its data or its error is the answer.
template <typename Run>
asio::awaitable<Response> perf_tool(const AppState& state, const Request& request, std::string_view path, Run run) {
  auto session = perf_session(state, request, path);
  auto token = co_await std::move(session);
  if (!token) co_return error_answer(std::move(token.error()));
  // The manager is looked up by token for this one call and stays in this coroutine's frame until
  // the operation has finished, so the operation may work on it by reference.
  auto manager = state.engine->query_execution().performance_manager(*token);
  if (!manager) co_return error_answer(std::move(manager.error()));
  auto running = run(*manager);
  auto result = co_await std::move(running);
  if (!result) co_return error_answer(std::move(result.error()));
  co_return data_answer_of(*result);
}

}  // namespace

asio::awaitable<Response> tool_perf_snapshot(const AppState& state, Request& request, RouteInput&) {
  auto tool = perf_tool(state, request, "/api/mcp/perf/snapshot",
                        [](const zevrindb::perf::PerformanceManager& manager) { return manager.get_snapshot(); });
  co_return co_await std::move(tool);
}

asio::awaitable<Response> tool_perf_processes(const AppState& state, Request& request, RouteInput&) {
  auto tool = perf_tool(state, request, "/api/mcp/perf/processes",
                        [](const zevrindb::perf::PerformanceManager& manager) { return manager.get_processes(); });
  co_return co_await std::move(tool);
}

asio::awaitable<Response> tool_perf_top_queries(const AppState& state, Request& request, RouteInput&,
                                                const QueryParams<QueryMap>& query_string) {
  const QueryMap& query = *query_string;
  auto session = perf_session(state, request, "/api/mcp/perf/top-queries");
  auto token = co_await std::move(session);
  if (!token) co_return error_answer(std::move(token.error()));
  // Parameters are read after the session is settled, so a client that is refused gets the refusal
  // even when its parameters are also malformed. A parse failure ends here as a query error,
  // before a manager is fetched.
  auto params = zevrindb::perf::read_top_queries_params(query);
  if (!params) co_return error_answer(ZevrinDbError::query(std::move(params.error())));
  auto manager = state.engine->query_execution().performance_manager(*token);
  if (!manager) co_return error_answer(std::move(manager.error()));
  auto running = manager->get_top_queries(params->hours, std::move(params->sort_col), std::move(params->sort_dir));
  auto outcome = co_await std::move(running);
  // Worked out before the outcome is moved into the answer on the next line; afterwards the error
  // would be in a moved-from state. The test for failure must stay on the left, since error() may
  // not be read on an outcome that holds a value.
  const bool refused = !outcome && std::holds_alternative<core::PermissionError>(outcome.error());
  Response response = perf::top_queries_answer(std::move(outcome));
  // The answer alone does not tell the surrounding layer that permissions were missing. Without
  // this marker, RecordToolActivity would count a 2xx answer here as tool activity.
  if (refused) response.extensions.insert(ToolPermissionDenied{});
  co_return response;
}

}  // namespace zevrindb::server::routes::mcp
