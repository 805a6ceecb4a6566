#include "zevrindb/core/mcp_identity.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/mcp/server.hpp"

namespace zevrindb::mcp {

std::expected<ClientIdentity, McpFailure> ClientIdentity::from_client_info(std::string_view name,
                                                                           std::string_view version) {
  auto cleaned = core::sanitize_client_identity(name, version);
  if (!cleaned) cleaned = core::sanitize_client_identity(name, "");
  if (!cleaned) {
    return std::unexpected(McpFailure::client_unidentified(
        "the client name is missing, has no visible characters, or is longer than 40 characters"));
  }
  ClientIdentity identity;
  identity.client_key = core::unicode_lower(cleaned->client_name);
  identity.name = std::move(cleaned->client_name);
  identity.version = std::move(cleaned->client_version);
  return identity;
}

std::expected<ClientIdentity, McpFailure> ZevrinDbMcp::caller_identity() const {
  std::optional<nlohmann::json> params;
  {
    const std::lock_guard lock(mutex_);
    params = init_params_;
  }
  if (!params) return std::unexpected(McpFailure::client_unidentified("the client sent no initialize handshake"));
  std::string name;
  std::string version;
  if (const auto info = params->find("clientInfo"); info != params->end() && info->is_object()) {
    if (const auto it = info->find("name"); it != info->end() && it->is_string()) name = it->get<std::string>();
    if (const auto it = info->find("version"); it != info->end() && it->is_string()) version = it->get<std::string>();
  }
  return ClientIdentity::from_client_info(name, version);
}

std::expected<void, McpFailure> ZevrinDbMcp::check_same_client(const ClientIdentity& identity) const {
  const std::lock_guard lock(mutex_);
  if (!pairing_account_) return {};
  if (std::string(kPairingAccountPrefix) + identity.client_key == *pairing_account_) return {};
  return std::unexpected(McpFailure::client_unidentified("the client identity changed mid-session"));
}

std::string ZevrinDbMcp::fill_pairing_account(const std::string& account) {
  const std::lock_guard lock(mutex_);
  if (!pairing_account_) pairing_account_ = account;
  return *pairing_account_;
}

}  // namespace zevrindb::mcp
