#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "routes/mcp_records.hpp"
#include "zevrindb/server/router.hpp"

// Installing the sidecar into MCP clients: the text to paste into any client
// and the MCP bundle handed to the system opener.
namespace zevrindb::server::routes::mcp {

// The sidecar the desktop program found, when its file is still a regular
// file now.
std::optional<std::filesystem::path> present_sidecar(const AppState& state);
// A path as text, invalid bytes shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

inline constexpr std::string_view kSidecarMissing = "MCP sidecar binary is not bundled with this build";

boost::asio::awaitable<Response> install_config(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> install_mcpb(const AppState& state, Request& request, RouteInput& input,
                                              const JsonBody<InstallMcpbRequest>& json_body);

}  // namespace zevrindb::server::routes::mcp
