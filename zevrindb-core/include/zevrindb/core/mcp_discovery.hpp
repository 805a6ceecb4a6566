#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>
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
  // The key store the desktop program uses ("secret-service" or "file"), so
  // that a sidecar started without the environment makes the same choice.
  // Absent in files of earlier versions.
  std::optional<std::string> keychain;
};

// The data folder's mcp / endpoint.json: ZEVRINDB_DATA_DIR when it is set,
// else the default data folder (app_dirs). Touches nothing.
std::filesystem::path default_discovery_path();

// The environment a sidecar started by an MCP client (which passes little
// more than HOME and PATH) needs to find this process's discovery file:
// ZEVRINDB_DATA_DIR, as an absolute path, when the data folder is not the
// default one.
std::vector<std::pair<std::string, std::string>> sidecar_environment();

// Members in declaration order, two-space indented, no final line break.
std::string to_pretty_json(const McpEndpointFile& record);

// The five members other than `keychain` required with their exact JSON types and ranges; a repeated
// member is an error, members of other names are ignored. The version is not
// checked here. The error is a description for the log.
std::expected<McpEndpointFile, std::string> parse_endpoint_file(std::string_view text);

// Where a sidecar may sit relative to the folder of the running executable,
// in search order.
std::array<std::filesystem::path, 3> sidecar_candidates(const std::filesystem::path& exe_dir);

}  // namespace zevrindb::core::mcp_discovery
