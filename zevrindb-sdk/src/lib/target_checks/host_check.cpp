#include <array>
#include <string>

#include "lib/target_checks/messages.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/sdk/target_checks.hpp"

namespace zevrindb::sdk {
namespace {

// Compared with the whole normalised host, in lower case.
constexpr std::array<std::string_view, 5> kMetadataHosts{
    "169.254.169.254",           // link-local instance metadata (most clouds)
    "fd00:ec2::254",             // AWS over IPv6
    "100.100.100.200",           // Alibaba Cloud
    "192.0.0.192",               // Oracle Cloud
    "metadata.google.internal",  // Google Cloud
};

}  // namespace

CheckResult validate_single_host_no_smuggling(std::string_view host) {
  // Checked before trimming: a driver given "/tmp" would open a local socket.
  if (!host.empty() && host.front() == '/') return refuse(kUnixSocketHost);
  std::string normalised(core::trim_white_space(host));
  for (char& c : normalised) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!normalised.empty() && normalised.back() == '.') normalised.pop_back();
  if (normalised.empty()) return {};
  for (const std::string_view blocked : kMetadataHosts) {
    if (normalised == blocked) return refuse(kMetadataHost);
  }
  return {};
}

CheckResult validate_connect_host(core::DatabaseType kind, std::string_view host) {
  if (kind == core::DatabaseType::Sqlite) return {};
  return validate_single_host_no_smuggling(host);
}

}  // namespace zevrindb::sdk
