/*
 * Tells a paired client its identity and limits: the guard resolves the request headers to a
 * client, and the stored settings are then narrowed to that client. A failure in either step is
 * the whole answer.
 */
#include "routes/mcp/status.hpp"

#include <string>
#include <utility>

#include "routes/answers.hpp"
#include "routes/mcp/guard.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/mcp_state.hpp"

namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> status(const AppState& state, Request& request, RouteInput&) {
  auto context = co_await authorize_mcp_request(state, request.headers, "/api/mcp/status");
  if (!context) co_return error_answer(std::move(context.error()));
  auto settings = co_await sdk::service_of<sdk::McpState>(*state.engine).mcp_settings();
  if (!settings) co_return error_answer(std::move(settings.error()));
  // Groups and limits must be taken from this result and not from the general settings, or a
  // client with its own override would be told the wrong values.
  const core::McpSettings in_force = settings->effective_for(context->client_id);

  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("client_id");
  w.string(context->client_id);
  w.key("client_name");
  w.string(context->client_name);
  w.key("mode");
  // A fixed text, not read from the settings.
  w.string("read_only");
  w.key("tool_groups");
  core::write_json(w, in_force.tool_groups);
  w.key("default_rows");
  w.unsigned_integer(in_force.default_rows);
  w.key("max_rows_cap");
  w.unsigned_integer(in_force.max_rows_cap);
  w.end_object();
  co_return data_answer(out);
}

}  // namespace zevrindb::server::routes::mcp
