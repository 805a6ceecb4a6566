#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/auth/mcp.hpp"
#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/entities/mcp_paired_client.hpp"
#include "zevrindb/core/entities/mcp_responses.hpp"
#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::auth {
class McpActivityStore;
}  // namespace zevrindb::auth

namespace zevrindb::sdk {

class McpState : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // The policy and the paired clients live in the pairing manager; the stored
  // copy is the "shared" profile, loaded once (hydration) and written from
  // the manager only. While it cannot be loaded every MCP operation fails
  // with McpStateUnavailable and nothing grants access.

  bool mcp_runtime_enabled() const noexcept;
  auth::McpPairingManager& mcp_pairing() noexcept;
  const auth::McpPairingManager& mcp_pairing() const noexcept;
  const std::shared_ptr<auth::McpActivityStore>& mcp_activity_store() const noexcept;

  // One load at a time; a failed load is retried by the next caller.
  Result<void> mcp_hydrate();
  bool mcp_is_hydrated() const noexcept;
  Result<core::McpSettings> mcp_settings();
  // Edits a copy of the current settings and stores the result as
  // mcp_set_settings does, holding one lock from the read to the store so
  // that overlapping edits keep each other's changes. Returns the new value.
  using McpSettingsEdit = std::function<std::expected<void, core::ZevrinDbError>(core::McpSettings&)>;
  Result<core::McpSettings> mcp_update_settings(McpSettingsEdit edit);
  // Replaces the whole policy. A changed size limit below the log's size is
  // refused; a failed profile load changes nothing anywhere; a changed
  // retention prunes the log before returning.
  Result<void> mcp_set_settings(core::McpSettings settings);
  Result<void> mcp_set_client_override(std::string client_id, core::McpClientOverride override_);
  Result<void> mcp_remove_client_override(std::string client_id);
  // Writes the manager's registry, revoked clients included. A failure keeps
  // the change in memory and leaves the registry pending: every later
  // persist and the hourly maintenance write it again until one succeeds.
  Result<void> mcp_persist_paired();
  bool mcp_registry_pending() const noexcept;
  Result<core::PairedMcpClient> mcp_revoke_client(std::string client_id);
  Result<std::vector<core::PairedMcpClient>> mcp_revoke_all();
  // A store that cannot write to its file counts as full.
  Result<core::McpActivityStatus> mcp_activity_status();
  // Applies the retention of the settings to the activity log and writes a
  // pending registry; failures are logged only.
  boost::asio::awaitable<void> mcp_prune_activity();

  // ---- MCP authorization and audit ----

  core::McpSettings mcp_effective_settings(std::string_view client_id) const;
  // Does not hydrate and writes no audit entry.
  std::expected<void, core::ZevrinDbError> mcp_authorize_session(std::string_view client_id,
                                                                 std::string_view connection_id) const;
  // Hydrates; a disabled group is audited.
  Result<void> mcp_authorize_tool_group(std::string client_id, core::McpToolGroup group);
  core::McpAuditInfo mcp_audit_info(std::string_view client_id, std::optional<std::string> grant) const;
  // The audit writers never fail.
  boost::asio::awaitable<void> mcp_audit_event(std::string session_id, core::AuditAction action, std::string details,
                                               bool success, core::McpAuditInfo info);
  // Only ReadOnlyMode, McpClientRevoked, McpNotAuthorized and Locked are written.
  boost::asio::awaitable<void> mcp_audit_denial(std::string client_id, std::string details,
                                                std::optional<std::string> grant, core::ZevrinDbError error);
  boost::asio::awaitable<void> mcp_audit_denial_with(std::string details, core::McpAuditInfo info,
                                                     core::ZevrinDbError error);
  boost::asio::awaitable<void> mcp_audit_locked_open(std::string client_id, std::string connection_id,
                                                     core::ZevrinDbError error);
  boost::asio::awaitable<void> mcp_audit_revoked_pair(std::string pubkey);
  // The grant names the connection only when it is known, so guessed ids
  // stay out of the log.
  boost::asio::awaitable<void> mcp_audit_session_denial(std::string client_id, std::string connection_id,
                                                        core::ZevrinDbError error);
  boost::asio::awaitable<void> mcp_audit_read_only_refusal(std::string client_id, core::ZevrinDbError error);
  // A statement the rail let through that then failed: a denial when the
  // database refused it as a write in the read-only transaction, else a
  // failed query; either way the user sees that the agent tried it.
  boost::asio::awaitable<void> mcp_audit_failed_query(std::string client_id, std::string statement,
                                                      core::ZevrinDbError error);
  boost::asio::awaitable<void> mcp_flush_expired_pairings();
  // Pairing decisions and proofs that reach the audit trail and the stored
  // registry: revoked keys, approvals, denials and verified challenges are
  // audited; a failed registry write keeps the change and is retried later.
  Result<auth::PairVerified> mcp_verify_challenge(std::string pubkey, std::string signature);
  Result<auth::PairResponse> mcp_respond_pairing(std::string pairing_id, bool approve);
  void mcp_record_tool_activity();
  std::optional<double> mcp_last_activity_secs_ago() const;

  // ---- MCP at lock ----
  // The rule: MCP runs in this process, its state loads, and the settings
  // have MCP on, tools_while_locked on and remember_paired_clients on.

  boost::asio::awaitable<bool> mcp_lock_rule();
  // While locked: false unless passwords were kept and the rule still holds;
  // a rule that stopped holding wipes them. While unlocked: the rule.
  boost::asio::awaitable<bool> mcp_works_while_locked();
  boost::asio::awaitable<bool> mcp_blocked_by_lock();
  // Keeps the passwords of the allowlisted local connections (never a vault
  // one). True: the keeping is valid, possibly with nothing kept.
  boost::asio::awaitable<bool> mcp_retain_credentials_for_lock();
  // Clears the flag, then wipes every kept password.
  void mcp_drop_kept_credentials();
  bool mcp_credentials_kept() const noexcept;
  // The ids whose passwords are kept; the values never leave the engine.
  std::vector<std::string> mcp_kept_credential_ids() const;
  // Locked (audited as "<path> called while ZevrinDB was locked") while blocked.
  Result<void> mcp_ensure_unlocked_for_tool(std::string client_id, std::string path);

 private:
  // With mcp_settings_write_ held.
  Result<void> mcp_store_settings(core::McpSettings settings);
};

template <>
McpState& service_of<McpState>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
