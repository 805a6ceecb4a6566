#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zevrindb_desktop {

// Publishes the server's port for the MCP sidecar. Written to a temporary
// file and renamed into place (mode 0600, folder 0700), so a reader sees the
// old file or the whole new one, in the data folder's mcp/ (where the
// sidecar looks for it given the same ZEVRINDB_DATA_DIR). `keychain` names
// the key store in use; empty leaves it out. Failures are logged, never
// returned.
void write_mcp_discovery_file(std::uint16_t port, const std::string& instance_id, const std::string& keychain);
void remove_mcp_discovery_file();

// The bundled sidecar next to the executable (or in `resource_dir`), if any.
std::optional<std::filesystem::path> resolve_mcp_sidecar_path(const std::optional<std::filesystem::path>& resource_dir,
                                                              const std::optional<std::filesystem::path>& executable);

}  // namespace zevrindb_desktop
