/*
 * Runs one upkeep pass for MCP: retries a pending write of the paired-client registry, then
 * applies the retention setting to the activity log and prunes it. The caller gets no result: a
 * failed hydration ends the pass, and a failed prune is logged.
 */
#include <chrono>

#include "lib/engine_state.hpp"
#include "lib/mcp/mcp_common.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;

boost::asio::awaitable<void> McpState::mcp_prune_activity() {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return;
  // A revocation whose write failed must not be undone by a restart.
  if (s_.mcp_registry_pending.load()) {
    auto persisting = mcp_persist_paired();
    (void)co_await std::move(persisting);
  }
  if (!s_.mcp_activity) co_return;
  // Set before the prune, so a number of days just changed through mcp_store_settings already
  // governs this pass.
  auto retaining = s_.mcp_activity->set_retention_days(s_.mcp_pairing.settings().activity_retention_days);
  co_await std::move(retaining);
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto pruning = s_.mcp_activity->prune_at(now);
  auto pruned = co_await std::move(pruning);
  if (!pruned) {
    logging::warn(detail::kMcpTarget, "MCP activity prune failed", {logging::field("error", pruned.error().message())});
  }
}

}  // namespace zevrindb::sdk
