#pragma once

// The sidecar's side of the tool routes: the desktop program's server with
// the MCP bridge on, saved connections of "shared" that point at the test
// servers (passwords in the real secrets file), clients paired through the
// pairing routes by the Python signer, and requests carrying their bearer
// tokens. Browser and MCP sessions idle on the world's manual clock.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/mcp_world.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"

namespace zevrindb::server::testing {

struct McpClient {
  std::string token;
  std::string id;
};

class McpToolEnv {
 public:
  McpToolEnv();
  // With the MCP limiter's allowance per 60 s set (benchmarks send more than a test).
  explicit McpToolEnv(std::uint64_t mcp_rate_max);

  McpWorld& mcp() { return mcp_; }
  sdk::ZevrinDb& engine() { return mcp_.engine(); }

  // A saved connection of "shared" reaching `info`, its password in the secrets file.
  void save(const std::string& id, const core::ConnectionInfo& info);
  void save(core::SavedConnection record, std::optional<std::string> password);
  // MCP on with this allowlist; `more` edits the rest.
  void allow(std::vector<std::string> allowlist, std::function<void(core::McpSettings&)> more = {});
  McpClient pair(const std::string& name = "Claude Code");

  ClientResponse get(std::string_view target, const McpClient& client);
  ClientResponse post(std::string_view target, std::string_view body, const McpClient& client);
  ClientResponse del(std::string_view target, const McpClient& client);

  // POST /api/mcp/connect with the id; fails the test unless it answers 200.
  void connect(const McpClient& client, const std::string& connection_id);
  // The client's engine session token ("" without one).
  std::string engine_token(const McpClient& client);
  // Past the idle limit, then the engine's expiry sweep; sessions it ended.
  std::uint64_t reap();

 private:
  McpWorld mcp_;
};

// A saved-connection record with fixed dates.
core::SavedConnection saved_record(std::string id, const core::ConnectionInfo& info);

// Waits (10 s at most) until `condition` holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zevrindb::server::testing
