#include "zevrindb/core/entities/mcp.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kMcpModes = json::enum_spellings<McpMode>("McpMode", "read_only", "writes_with_confirmation");

}  // namespace

std::string_view wire_form(McpMode mode) noexcept { return kMcpModes[mode]; }

void write_json(json::Writer& w, McpMode mode) { json::write_enum(w, mode, kMcpModes); }
void read_json(json::Reader& r, McpMode& mode) { json::read_enum(r, mode, kMcpModes); }

}  // namespace zevrindb::core
