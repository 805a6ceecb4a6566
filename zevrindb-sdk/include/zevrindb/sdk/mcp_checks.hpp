#pragma once

// The refusals the MCP checks share with the MCP routes, and the comparison
// of engine session tokens.

#include <string_view>

#include "zevrindb/core/error.hpp"

namespace zevrindb::sdk {

// NotFound "MCP access is not available": MCP is off, so nothing is audited.
core::ZevrinDbError mcp_unavailable();
core::ZevrinDbError mcp_not_authorized(std::string_view message);
// Runs in time independent of where equal-length texts differ.
bool token_eq(std::string_view a, std::string_view b) noexcept;

}  // namespace zevrindb::sdk
