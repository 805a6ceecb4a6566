/*
 * Handles a known client proving its key again and the user's answer to a pairing request. Both
 * paths hydrate first, since the registry in memory means nothing until the stored one is loaded.
 * The pairing manager then decides in memory, the outcome is audited, and a change to the registry
 * is persisted last. A failed write does not fail the call.
 */
#include <string>
#include <utility>
#include <variant>

#include "lib/engine_state.hpp"
#include "lib/mcp/mcp_common.hpp"
#include "zevrindb/core/mcp_fingerprint.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

using core::ZevrinDbError;

McpState::Result<auth::PairVerified> McpState::mcp_verify_challenge(std::string pubkey, std::string signature) {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  auto verified = s_.mcp_pairing.verify_challenge(pubkey, signature);
  if (!verified) {
    // Revocation is the one refusal audited here; other failures go straight back to the caller.
    // The key can be moved because verify_challenge is done with it.
    if (verified.error().is<core::errors::McpClientRevoked>()) {
      auto auditing = mcp_audit_revoked_pair(std::move(pubkey));
      co_await std::move(auditing);
    }
    co_return std::unexpected(std::move(verified.error()));
  }
  auto auditing = mcp_audit_event("system", core::AuditAction::McpPairVerified,
                                  "MCP client " + verified->client_id + " silently re-paired via challenge-response",
                                  true, mcp_audit_info(verified->client_id, std::nullopt));
  co_await std::move(auditing);
  // The new last_seen holds in memory; a failed write stays pending and is retried.
  auto persisting = mcp_persist_paired();
  (void)co_await std::move(persisting);
  co_return std::move(*verified);
}

McpState::Result<auth::PairResponse> McpState::mcp_respond_pairing(std::string pairing_id, bool approve) {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  auto answered = s_.mcp_pairing.respond(pairing_id, approve);
  if (!answered) co_return std::unexpected(std::move(answered.error()));

  // The branch follows what the manager returned, not the approve argument. The references taken
  // in both branches point into answered, which lives in the coroutine frame across the awaits and
  // is moved from only at the final return.
  if (const auto* approved = std::get_if<auth::PairResponse::Approved>(&answered->value)) {
    const core::PairedMcpClient& client = approved->client;
    core::McpAuditInfo info;
    info.client_id = client.client_id;
    info.client_name = client.name;
    info.pubkey_fingerprint = core::spki_fingerprint(client.pubkey);
    info.policy_mode = core::McpMode::ReadOnly;
    info.while_locked = db_.master_key().is_locked();
    auto auditing = mcp_audit_event("system", core::AuditAction::McpPairApproved,
                                    "MCP client '" + client.name + "' pairing approved", true, std::move(info));
    co_await std::move(auditing);
    auto persisting = mcp_persist_paired();
    (void)co_await std::move(persisting);
  } else {
    const auto& denied = std::get<auth::PairResponse::Denied>(answered->value);
    core::McpAuditInfo info;
    info.client_name = denied.client_name;
    // An empty fingerprint leaves the field unset instead of recording an empty string. A denial
    // adds no client, so this branch does not persist the registry.
    if (!denied.pubkey_fingerprint.empty()) info.pubkey_fingerprint = denied.pubkey_fingerprint;
    info.while_locked = db_.master_key().is_locked();
    auto auditing = mcp_audit_event("system", core::AuditAction::McpPairDenied,
                                    "MCP client '" + denied.client_name + "' pairing denied", false, std::move(info));
    co_await std::move(auditing);
  }
  co_return std::move(*answered);
}

}  // namespace zevrindb::sdk
