/*
 * Keeps the MCP settings and the paired-client registry in memory in step with the "shared"
 * profile in storage. mcp_hydrate loads both once, and the operations that read or change them
 * call it first. Settings changes then pass one at a time through mcp_settings_write into
 * mcp_store_settings, while registry changes happen in the pairing manager and are written by
 * mcp_persist_paired. Without a repository everything lives in memory alone.
 */
#include <expected>
#include <string>
#include <utility>

#include "lib/engine_state.hpp"
#include "lib/mcp/mcp_common.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;
using core::ZevrinDbError;
using detail::kMcpNamespace;
using detail::kMcpTarget;

namespace {
using Done = std::expected<void, ZevrinDbError>;
}  // namespace

// Loads the stored state at most once with success. A failed load leaves the flag unset, so
// callers get McpStateUnavailable and the next call tries again.
McpState::Result<void> McpState::mcp_hydrate() {
  if (s_.mcp_hydrated.load()) co_return Done{};
  const AsyncMutex::Guard permit = co_await s_.mcp_hydration_permit.lock();
  // Checked again under the permit: of two first calls, the second waits here, then finds the flag
  // set and does not load over changes made since.
  if (s_.mcp_hydrated.load()) co_return Done{};
  if (!s_.storage_repo) {
    s_.mcp_hydrated.store(true);
    co_return Done{};
  }
  auto loading = s_.storage_repo->load_profile(std::string(kMcpNamespace));
  auto loaded = co_await std::move(loading);
  if (!loaded) {
    logging::warn(kMcpTarget, "MCP state hydration failed; failing closed until a retry succeeds",
                  {logging::field("error", loaded.error().message())});
    co_return std::unexpected(core::errors::McpStateUnavailable{});
  }
  if (s_.mcp_activity) {
    auto retaining = s_.mcp_activity->set_retention_days(loaded->mcp_settings.activity_retention_days);
    co_await std::move(retaining);
  }
  s_.mcp_pairing.set_settings(std::move(loaded->mcp_settings));
  s_.mcp_pairing.hydrate(std::move(loaded->mcp_paired_clients));
  // Set last, because the unlocked check at the top lets callers through as soon as it is true;
  // settings and clients must be in place by then.
  s_.mcp_hydrated.store(true);
  co_return Done{};
}

McpState::Result<core::McpSettings> McpState::mcp_settings() {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  co_return s_.mcp_pairing.settings();
}

McpState::Result<core::McpSettings> McpState::mcp_update_settings(McpState::McpSettingsEdit edit) {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  // Held from the read to the store: an edit never works on a copy that a
  // concurrent edit is about to replace.
  const AsyncMutex::Guard writing = co_await s_.mcp_settings_write.lock();
  // The edit works on a copy, so an edit that returns an error leaves the settings in force
  // unchanged.
  core::McpSettings next = s_.mcp_pairing.settings();
  if (auto edited = edit(next); !edited) co_return std::unexpected(std::move(edited.error()));
  auto storing = mcp_store_settings(next);
  auto stored = co_await std::move(storing);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return next;
}

McpState::Result<void> McpState::mcp_set_settings(core::McpSettings settings) {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return hydrated;
  // Replaces the settings as a whole, under the same lock as edits, so it cannot land between
  // another edit's read and its store.
  const AsyncMutex::Guard writing = co_await s_.mcp_settings_write.lock();
  auto storing = mcp_store_settings(std::move(settings));
  auto stored = co_await std::move(storing);
  co_return stored;
}

McpState::Result<void> McpState::mcp_set_client_override(std::string client_id, core::McpClientOverride override_) {
  // Capturing by reference works because both parameters live in this coroutine's frame, which
  // stays suspended until the update has finished.
  auto updating = mcp_update_settings([&](core::McpSettings& settings) -> Done {
    settings.client_overrides.insert_or_assign(client_id, override_);
    return {};
  });
  auto updated = co_await std::move(updating);
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return Done{};
}

McpState::Result<void> McpState::mcp_remove_client_override(std::string client_id) {
  auto updating = mcp_update_settings([&](core::McpSettings& settings) -> Done {
    // An override that does not exist is not an error: the unchanged settings are stored and the
    // call succeeds.
    if (const auto found = settings.client_overrides.find(client_id); found != settings.client_overrides.end()) {
      settings.client_overrides.erase(found);
    }
    return {};
  });
  auto updated = co_await std::move(updating);
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return Done{};
}

// Both callers hydrate and hold mcp_settings_write before coming here, so previous stays the base
// of the comparison until the new settings are set.
McpState::Result<void> McpState::mcp_store_settings(core::McpSettings settings) {
  const core::McpSettings previous = s_.mcp_pairing.settings();
  // Tested only when the limit changes, so other settings can still be edited while the log is
  // over its limit. With 50 MB the limit is 52,428,800 bytes: a log of exactly that size is
  // accepted, one byte more is refused.
  if (s_.mcp_activity && settings.activity_max_size_mb != previous.activity_max_size_mb) {
    const std::uint64_t limit = detail::mcp_limit_bytes(settings.activity_max_size_mb);
    auto sizing = s_.mcp_activity->size_bytes();
    const std::uint64_t size = co_await std::move(sizing);
    if (limit < size) co_return std::unexpected(core::errors::McpActivityLimitBelowCurrentSize{});
  }
  // Worked out now because the branch without storage moves settings away.
  const bool retention_changed = settings.activity_retention_days != previous.activity_retention_days;

  if (!s_.storage_repo) {
    s_.mcp_pairing.set_settings(std::move(settings));
  } else if (!s_.mcp_hydrated.load()) {
    logging::error(kMcpTarget,
                   "refusing to persist MCP settings: state was never hydrated (hydration invariant — this path "
                   "should be unreachable)");
    co_return std::unexpected(core::errors::McpStateUnavailable{});
  } else {
    // The new policy takes effect only once the profile has loaded, inside
    // the namespace lock, and the stored copy is read back from the manager:
    // a failed load leaves memory, profile and store as they were.
    bool applied = false;
    auto updating = s_.storage_repo->update_profile(std::string(kMcpNamespace), [&](core::Profile& profile) -> Done {
      s_.mcp_pairing.set_settings(settings);
      applied = true;
      profile.mcp_settings = s_.mcp_pairing.settings();
      return {};
    });
    auto stored = co_await std::move(updating);
    // With applied false, the callback did not run and nothing changed, so the call fails. With
    // applied true, the policy is already in force, so a failed write is logged and the call
    // succeeds.
    if (!stored && !applied) co_return std::unexpected(std::move(stored.error()));
    if (!stored) {
      // The profile is cached dirty and the flush task writes it again.
      logging::warn(kMcpTarget, "MCP settings are in force; writing them to storage failed and is retried",
                    {logging::field("error", stored.error().message())});
    }
  }

  // Runs after the new settings are in force, because mcp_prune_activity reads the number of days
  // from the pairing manager.
  if (retention_changed) {
    auto pruning = mcp_prune_activity();
    co_await std::move(pruning);
  }
  co_return Done{};
}

McpState::Result<void> McpState::mcp_persist_paired() {
  if (!s_.storage_repo) co_return Done{};
  if (!s_.mcp_hydrated.load()) {
    logging::error(kMcpTarget,
                   "refusing to persist the MCP paired-client registry: state was never hydrated (hydration "
                   "invariant — this path should be unreachable)");
    co_return std::unexpected(core::errors::McpStateUnavailable{});
  }
  // Cleared first: a change made while this write runs marks it again.
  s_.mcp_registry_pending.store(false);
  bool applied = false;
  auto updating = s_.storage_repo->update_profile(std::string(kMcpNamespace), [&](core::Profile& profile) -> Done {
    // The registry is read inside the callback, so the profile gets its state at the time of the
    // update, including changes made while the load was running.
    profile.mcp_paired_clients = s_.mcp_pairing.paired_clients();
    applied = true;
    return {};
  });
  auto stored = co_await std::move(updating);
  // A change that reached the cache is written by the flush task.
  if (stored || applied) co_return Done{};
  // Leaves the retry to mcp_prune_activity, which persists again when it finds this flag set.
  s_.mcp_registry_pending.store(true);
  logging::warn(kMcpTarget, "MCP paired-client persist failed", {logging::field("error", stored.error().message())});
  co_return std::unexpected(core::errors::McpStateUnavailable{});
}

McpState::Result<core::PairedMcpClient> McpState::mcp_revoke_client(std::string client_id) {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  // The registry changes before the session closes. In the other order, a client still paired
  // could connect again between the two steps.
  auto revoked = s_.mcp_pairing.revoke(client_id);
  if (!revoked) co_return std::unexpected(std::move(revoked.error()));
  auto closing = db_.mcp_sessions().mcp_close_session(std::move(client_id));
  co_await std::move(closing);
  // The revocation is in force in memory whatever the write does.
  auto persisting = mcp_persist_paired();
  (void)co_await std::move(persisting);
  co_return std::move(*revoked);
}

McpState::Result<std::vector<core::PairedMcpClient>> McpState::mcp_revoke_all() {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  // Sessions are closed by walking the session map, not the list of revoked clients, so an entry
  // without a matching client is closed too. The registry is written once, after the loop.
  auto revoked = s_.mcp_pairing.revoke_all();
  // Copied out first, so no map lock is held across a disconnect.
  for (std::string& client_id :
       s_.mcp_sessions.keys_where([](const std::string&, const McpSessionEntry&) { return true; })) {
    auto closing = db_.mcp_sessions().mcp_close_session(std::move(client_id));
    co_await std::move(closing);
  }
  auto persisting = mcp_persist_paired();
  (void)co_await std::move(persisting);
  co_return revoked;
}

McpState::Result<core::McpActivityStatus> McpState::mcp_activity_status() {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  const core::McpSettings settings = s_.mcp_pairing.settings();
  // Without an activity log these defaults stand: size zero and writable, so the log does not make
  // the status full.
  std::uint64_t size = 0;
  bool writable = true;
  if (s_.mcp_activity) {
    auto sizing = s_.mcp_activity->size_bytes();
    size = co_await std::move(sizing);
    auto asking = s_.mcp_activity->can_write();
    writable = co_await std::move(asking);
  }
  auto status = core::McpActivityStatus::from(size, settings.activity_max_size_mb, settings.activity_retention_days);
  // Entries that cannot reach the file would go unrecorded: refuse tool calls.
  if (!writable) status.full = true;
  co_return status;
}

}  // namespace zevrindb::sdk
