/*
 * Records tool use once the inner handler has answered, as the status and the marker are known
 * only then.
 */
#include "routes/mcp/tool_activity.hpp"

#include "zevrindb/sdk/mcp_state.hpp"

namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> RecordToolActivity::handle(Request& request, Next next) const {
  Response response = co_await next(request);
  const bool success = response.status >= 200 && response.status <= 299;
  // Without an engine the stamp is skipped; either way the response goes back unchanged.
  if (success && engine_ && response.extensions.get<ToolPermissionDenied>() == nullptr) {
    sdk::service_of<sdk::McpState>(*engine_).mcp_record_tool_activity();
  }
  co_return response;
}

std::unique_ptr<Layer> record_tool_activity(const AppState& state) {
  return std::make_unique<RecordToolActivity>(state.engine);
}

}  // namespace zevrindb::server::routes::mcp
