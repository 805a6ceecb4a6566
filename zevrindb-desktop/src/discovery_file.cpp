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
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/mcp_discovery.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;
namespace discovery = zevrindb::core::mcp_discovery;

namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  // The folder is ours alone even if an older run made it with wider rights.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(errno_text("cannot restrict " + folder.string()));
  return {};
}

std::expected<void, std::string> write_whole(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("write failed"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::string& bytes) {
  if (auto folder = make_private_folder(path.parent_path()); !folder) return folder;
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return std::unexpected(errno_text("cannot create temporary file in " + path.parent_path().string()));
  auto written = write_whole(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text("fsync failed"));
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text("close failed"));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(errno_text("rename failed"));
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

void write_mcp_discovery_file(std::uint16_t port, const std::string& instance_id) {
  const auto path = discovery::default_discovery_path();
  const discovery::McpEndpointFile record{1, port, static_cast<std::uint32_t>(::getpid()), instance_id,
                                          std::string(kAppVersion)};
  if (auto written = replace_file(path, discovery::to_pretty_json(record)); !written) {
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

std::optional<std::filesystem::path> resolve_mcp_sidecar_path(
    const std::optional<std::filesystem::path>& resource_dir, const std::optional<std::filesystem::path>& executable) {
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
