#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"
#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/mcp_signer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server::testing {

struct McpWorldOptions {
  // The MCP limiter's allowance per 60 s on the pairing clock.
  std::uint64_t mcp_rate_max = 300;
  // None: the pairing limiter the server builds itself (10 per 60 s).
  std::optional<std::uint64_t> pairing_rate_max = 1000;
  bool bridge_available = true;
  // False: the real top-queries tool answers instead of the probe.
  bool probe = true;
  // The sidecar executable the desktop program found.
  std::optional<std::filesystem::path> sidecar{};
  // Browser and MCP engine sessions idle on the same manual clock, so the
  // test can let the sweep reap them.
  bool sessions_on_clock = false;
};

// The desktop program's server with the MCP bridge on: pairing lifetimes and
// the MCP limiter on one manual clock, the activity file in the data
// directory, and GET /api/mcp/perf/top-queries answered by a probe that runs
// the tool guard and answers as its query says ("answer=marked" adds the
// permission marker, "answer=error" a 404).
class McpWorld {
 public:
  explicit McpWorld(McpWorldOptions options = {});

  SettingsWorld& world() { return *world_; }
  sdk::ZevrinDb& engine() { return world_->engine(); }
  void advance(std::chrono::seconds by) { clock_->advance(by); }

  // Writes the settings with MCP switched on unless they say otherwise.
  void settings(core::McpSettings settings);
  void enable_mcp();

  // A new sidecar key (Python side).
  zevrindb::testing::McpSigner signer(const std::string& name);

  ClientResponse pair(const zevrindb::testing::McpSigner& sidecar, const std::string& name = "Claude Code",
                      std::vector<Header> headers = {});
  ClientResponse verify(const zevrindb::testing::McpSigner& sidecar, const std::string& signature);
  // Without `sidecar`, a poll that proves no key.
  ClientResponse poll(const std::string& pairing_id, const zevrindb::testing::McpSigner* sidecar = nullptr);
  // The proof of `sidecar`'s key that a poll of `pairing_id` carries.
  static std::string poll_proof(const zevrindb::testing::McpSigner& sidecar, const std::string& pairing_id);
  ClientResponse respond(const std::string& pairing_id, bool approve);
  // Pair, approve and poll: the bearer token.
  std::string paired_token(const zevrindb::testing::McpSigner& sidecar, const std::string& name = "Claude Code");
  // GET with "Authorization: Bearer <token>".
  ClientResponse call(std::string_view path, const std::string& token);

  // The entries of the activity file, oldest first.
  std::vector<nlohmann::json> activity() const;
  std::size_t count(std::string_view action) const;

 private:
  std::shared_ptr<zevrindb::testing::ManualClock> clock_;
  zevrindb::testing::TempDir keys_;
  std::unique_ptr<SettingsWorld> world_;
};

// In a namespace of their own, so that a program may also link the route
// tests' ordered `body_of`.
inline namespace mcp_answers {
nlohmann::json body_of(const ClientResponse& response);
// {"error": {...}} of a refusal.
nlohmann::json error_of(const ClientResponse& response);
}  // namespace mcp_answers

}  // namespace zevrindb::server::testing
