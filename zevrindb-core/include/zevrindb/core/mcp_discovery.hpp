#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// The file by which the MCP sidecar finds the running desktop program: its
// place and its record. The desktop program writes it, the sidecar reads it.
namespace zevrindb::core::mcp_discovery {

struct McpEndpointFile {
  std::uint32_t v = 1;
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::string instance_id;
  std::string app_version;
};

// The default data folder (app_dirs) / mcp / endpoint.json. Touches nothing.
std::filesystem::path default_discovery_path();

// Members in declaration order, two-space indented, no final line break.
std::string to_pretty_json(const McpEndpointFile& record);

// All five members required with their exact JSON types and ranges; a repeated
// member is an error, members of other names are ignored. The version is not
// checked here. The error is a description for the log.
std::expected<McpEndpointFile, std::string> parse_endpoint_file(std::string_view text);

// Where a sidecar may sit relative to the folder of the running executable,
// in search order.
std::array<std::filesystem::path, 3> sidecar_candidates(const std::filesystem::path& exe_dir);

}  // namespace zevrindb::core::mcp_discovery
