#include "discovery_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <system_error>
#include <vector>

#include "build_info.hpp"
#include "private_file.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/mcp_discovery.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;
namespace discovery = zevrindb::core::mcp_discovery;

void write_mcp_discovery_file(std::uint16_t port, const std::string& instance_id, const std::string& keychain) {
  const auto path = discovery::default_discovery_path();
  discovery::McpEndpointFile record{
      1, port, static_cast<std::uint32_t>(::getpid()), instance_id, std::string(kAppVersion), std::nullopt};
  if (!keychain.empty()) record.keychain = keychain;
  if (auto written = replace_private_file(path, discovery::to_pretty_json(record), FolderMode::Private); !written) {
    logging::warn(kLogTarget, "MCP discovery file write failed; MCP clients will report not-running",
                  {logging::field("path", path.string()), logging::field("error", written.error())});
    return;
  }
  logging::info(kLogTarget, "MCP discovery file written",
                {logging::field("path", path.string()), logging::field("port", port)});
}

void remove_mcp_discovery_file() {
  const auto path = discovery::default_discovery_path();
  if (::unlink(path.c_str()) == 0) {
    logging::info(kLogTarget, "MCP discovery file removed", {logging::field("path", path.string())});
  } else if (errno != ENOENT) {
    logging::warn(kLogTarget, "MCP discovery file remove failed",
                  {logging::field("path", path.string()), logging::field("error", std::strerror(errno))});
  }
}

std::optional<std::filesystem::path> resolve_mcp_sidecar_path(const std::optional<std::filesystem::path>& resource_dir,
                                                              const std::optional<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) candidates.push_back(*resource_dir / "mcp-sidecar" / "zevrindb-mcp");
  if (executable && executable->has_parent_path()) {
    for (auto& candidate : discovery::sidecar_candidates(executable->parent_path())) {
      candidates.push_back(std::move(candidate));
    }
  }
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) {
      logging::info(kLogTarget, "MCP sidecar binary found", {logging::field("path", candidate.string())});
      return candidate;
    }
  }
  logging::info(kLogTarget,
                "no bundled zevrindb-mcp sidecar found \u2014 the MCP install surface will report it as not bundled");
  return std::nullopt;
}

}  // namespace zevrindb_desktop
