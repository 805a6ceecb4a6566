/*
 * Gates the window's MCP routes on the bridge being available and builds the JSON body of refusals
 * that a route words itself.
 */
#include "routes/mcp/front_end.hpp"

#include <string>

#include "routes/mcp/guard.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::server::routes::mcp {

Expected<sdk::ZevrinDb*> front_end_engine(const AppState& state, std::string_view pattern) {
  if (!mcp_bridge_available(state)) return std::unexpected(core::ZevrinDbError::not_found(std::string(pattern)));
  return engine_of(state);
}

Response coded_error_answer(unsigned status, std::string_view code, std::string_view message) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("message");
  w.string(message);
  w.key("status");
  // The same number goes into the body and onto the HTTP response, so the two cannot differ.
  w.unsigned_integer(status);
  w.end_object();
  w.end_object();
  return Response::json(status, std::move(out));
}

}  // namespace zevrindb::server::routes::mcp
