/*
 * Answers with the graph of the schema named in the path, built by the session engine's query
 * service up to the limit from the query string.
 */
#include "routes/graph.hpp"

#include <string>
#include <utility>

#include "routes/answers.hpp"
#include "routes/query_records.hpp"
#include "routes/session_request.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::server::routes::graph {

boost::asio::awaitable<Response> get_graph(const AppState& state, Request& request, RouteInput& input,
                                           const QueryParams<GraphParams>& query_string) {
  // A route without a capture passes an empty schema name on to the engine.
  std::string schema = input.captures.empty() ? std::string() : input.captures[0];
  const GraphParams& params = *query_string;
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  // The token is moved out and must not be used afterwards; session itself stays in this frame and
  // keeps its engine handle during the await.
  auto building = sdk::service_of<sdk::QueryExecution>(*session->engine)
                      .build_graph(std::move(session->token), std::move(schema), params.limit);
  auto graph = co_await std::move(building);
  if (!graph) co_return error_answer(std::move(graph.error()));
  co_return data_answer_of(*graph);
}

}  // namespace zevrindb::server::routes::graph
