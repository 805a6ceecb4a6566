#pragma once

#include <cstdint>
#include <string_view>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// The MCP query policy. Wire forms: "read_only", "writes_with_confirmation".
enum class McpMode : std::uint8_t {
  ReadOnly = 0,
  WritesWithConfirmation = 1,
};

std::string_view wire_form(McpMode mode) noexcept;

void write_json(json::Writer& w, McpMode mode);
void read_json(json::Reader& r, McpMode& mode);

}  // namespace zevrindb::core
