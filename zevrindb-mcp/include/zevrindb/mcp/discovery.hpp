#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/mcp_discovery.hpp"
#include "zevrindb/mcp/failure.hpp"

// Finding the running desktop program through its discovery file, and
// refusing one of another major.minor version before anything is sent to it.
namespace zevrindb::mcp {

struct ValidatedEndpoint {
  std::string base_url;  // "http://127.0.0.1:{port}"
  std::string instance_id;
  std::optional<std::string> keychain;  // the desktop program's key store
};

enum class VersionCompat : std::uint8_t { Compatible, Mismatch, NotComparable };

class Discovery {
 public:
  static constexpr std::size_t kMaxFileBytes = 4096;
  static constexpr long kProbeTimeoutMs = 2'000;

  Discovery(std::filesystem::path path, std::string own_version);

  const std::filesystem::path& path() const noexcept { return path_; }
  const std::string& own_version() const noexcept { return own_version_; }

  std::expected<core::mcp_discovery::McpEndpointFile, McpFailure> read_hint() const;
  boost::asio::awaitable<std::expected<ValidatedEndpoint, McpFailure>> validated_endpoint() const;
  // The same check, blocking the calling thread for the probe.
  std::expected<ValidatedEndpoint, McpFailure> validated_endpoint_blocking() const;

 private:
  std::filesystem::path path_;
  std::string own_version_;
};

// Keeps ASCII letters, digits, ".", "-" and "+", at most 32 of them.
std::string sanitize_version(std::string_view text);
std::optional<std::pair<std::uint64_t, std::uint64_t>> major_minor(std::string_view text);
// `a` is the sidecar's own version, `b` the desktop program's.
VersionCompat version_compat(std::string_view a, std::string_view b);

}  // namespace zevrindb::mcp
