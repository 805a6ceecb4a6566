#pragma once

// What the window's MCP routes (settings, clients, activity, install) share:
// the availability rule and their route-built refusals.

#include <string_view>

#include "routes/answers.hpp"

namespace zevrindb::server::routes::mcp {

// The engine when the bridge runs on this server; else NotFound carrying the
// route pattern (braces kept), as every window MCP route answers then.
Expected<sdk::ZevrinDb*> front_end_engine(const AppState& state, std::string_view pattern);

// An error body a route builds itself, in the ApiError shape:
// {"error": {"code", "message", "status"}} under that status.
Response coded_error_answer(unsigned status, std::string_view code, std::string_view message);

}  // namespace zevrindb::server::routes::mcp
