#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/mcp_responses.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/sdk/engine_service.hpp"
#include "zevrindb/sdk/mcp_session_entry.hpp"

namespace zevrindb::sdk {

class McpSessions : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // One read-only engine session per client that connected, keyed by the
  // client id; the client never sees its token. Races between connect,
  // reopen, disconnect and revocation are settled by comparing tokens, and
  // every session that loses one is disconnected.

  // Opens the allowlisted saved connection of "shared" for the client,
  // replacing (and closing) its earlier session. Returns the engine token.
  Result<std::string> mcp_connect(std::string client_id, std::string connection_id);
  // The token to use now: the policy checked again, and a session that the
  // idle sweep reaped reopened on the same connection, database and schema
  // (one reopen at a time per client).
  Result<std::string> mcp_ensure_session(std::string client_id);
  // The saved connection of "shared" opened read-only; while locked, with
  // the password kept for MCP.
  Result<std::string> connect_saved_for_mcp(std::string connection_id);
  // Marks the session's data, live and stored, with "mcp_client_id".
  Result<void> mcp_mark_session(std::string token, std::string client_id);
  Result<void> mcp_mark_and_restore(std::string client_id, std::string token, McpSessionContext context);
  // Always succeeds, with or without a session.
  boost::asio::awaitable<void> mcp_disconnect(std::string client_id);
  // Replaces the context a reopened session gets back; McpNoSession without a session.
  std::expected<void, core::ZevrinDbError> mcp_set_context(std::string_view client_id,
                                                           std::optional<std::string> database,
                                                           std::optional<std::string> schema);
  std::optional<McpSessionEntry> mcp_session_entry(std::string_view client_id) const;
  // The saved connections of "shared" on the client's allowlist, in saved order.
  Result<std::vector<core::McpConnectionSummary>> mcp_list_connections(std::string client_id);
  // What approving a pending pairing would grant under the global settings.
  Result<core::McpPairingGrantPreview> mcp_pairing_grant_preview();
  // Runs the agent's statement on the client's session, read-only, under its
  // row budget and the MCP byte budgets, and pages the result.
  Result<core::McpQueryOutcome> mcp_query(std::string client_id, std::string statement,
                                          std::optional<std::uint32_t> max_rows, std::optional<std::uint64_t> offset);

  static constexpr std::uint64_t kMcpPageBytes = 1'048'576;
  static constexpr std::uint64_t kMcpResultCapBytes = 33'554'432;

  // Removes the client's entry and disconnects its session, if it had one.
  boost::asio::awaitable<void> mcp_close_session(std::string client_id);

 private:
  // connect_saved_for_mcp, with a refusal for want of a kept password audited.
  Result<std::string> mcp_open_for(std::string client_id, std::string connection_id);
};

template <>
McpSessions& service_of<McpSessions>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
