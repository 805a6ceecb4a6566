/*
 * Decides whether an MCP client may open a session on a connection or use a tool group, from the
 * settings in effect for that client. Both checks ask for the service first and give the same
 * not-found error when it is off. Session refusals are just returned, while a disabled tool group
 * is also audited here.
 */
#include <string>
#include <utility>

#include "lib/engine_state.hpp"
#include "lib/mcp/mcp_common.hpp"
#include "zevrindb/sdk/mcp_checks.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

using core::McpAccess;
using core::ZevrinDbError;

ZevrinDbError mcp_unavailable() { return core::errors::NotFound{"MCP access is not available"}; }

ZevrinDbError mcp_not_authorized(std::string_view message) {
  return core::errors::McpNotAuthorized{std::string(message)};
}

// Unequal lengths return at once and two empty strings are equal. For equal lengths one mismatch
// turns same to 0 and the AND keeps it there: ab against ax gives 1 & 1 = 1, then 1 & 0 = 0.
bool token_eq(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char same = 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    same &= static_cast<unsigned char>(a[i] == b[i]);
    // Keeps the compiler from ending the loop at the first difference.
    asm volatile("" : "+r"(same));
  }
  return same == 1;
}

core::McpSettings McpState::mcp_effective_settings(std::string_view client_id) const {
  return s_.mcp_pairing.settings().effective_for(client_id);
}

std::expected<void, ZevrinDbError> McpState::mcp_authorize_session(std::string_view client_id,
                                                                   std::string_view connection_id) const {
  // The order decides which refusal is seen: service off, then unknown client, then revoked
  // client, then the allowlist. A revoked client is thus told of the revocation whatever
  // connection it names.
  const core::McpSettings settings = mcp_effective_settings(client_id);
  if (!settings.authorize(McpAccess::Service{})) return std::unexpected(mcp_unavailable());
  const auto client = s_.mcp_pairing.client(client_id);
  if (!client) return std::unexpected(mcp_not_authorized("unknown MCP client"));
  if (client->revoked) return std::unexpected(core::errors::McpClientRevoked{});
  if (settings.authorize(McpAccess::Connection{std::string(connection_id)})) return {};
  return std::unexpected(mcp_not_authorized("saved connection is not on the MCP allowlist"));
}

McpState::Result<void> McpState::mcp_authorize_tool_group(std::string client_id, core::McpToolGroup group) {
  // Awaited before the settings are read; a failure is returned as it is, with no audit entry.
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return hydrated;
  const core::McpSettings settings = mcp_effective_settings(client_id);
  if (!settings.authorize(McpAccess::Service{})) co_return std::unexpected(mcp_unavailable());
  if (settings.authorize(McpAccess::ToolGroup{group})) co_return std::expected<void, ZevrinDbError>{};
  ZevrinDbError refusal = mcp_not_authorized("tool group is disabled in Settings");
  std::string details = "tool group '" + std::string(core::wire_form(group)) + "' is disabled in Settings";
  // The error is passed as a copy because it is also the return value below.
  auto writing = mcp_audit_denial(std::move(client_id), std::move(details), std::nullopt, refusal);
  co_await std::move(writing);
  co_return std::unexpected(std::move(refusal));
}

}  // namespace zevrindb::sdk
