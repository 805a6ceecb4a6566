#include <expected>
#include <string>
#include <utility>

#include "lib/mcp/mcp_common.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;
using core::ZevrinDbError;
using detail::kMcpNamespace;
using detail::kMcpTarget;

namespace {
using Done = std::expected<void, ZevrinDbError>;
}  // namespace

ZevrinDb::Result<void> ZevrinDb::mcp_hydrate() {
  if (mcp_hydrated_.load()) co_return Done{};
  const AsyncMutex::Guard permit = co_await mcp_hydration_permit_.lock();
  if (mcp_hydrated_.load()) co_return Done{};
  if (!storage_repo_) {
    mcp_hydrated_.store(true);
    co_return Done{};
  }
  auto loading = storage_repo_->load_profile(std::string(kMcpNamespace));
  auto loaded = co_await std::move(loading);
  if (!loaded) {
    logging::warn(kMcpTarget, "MCP state hydration failed; failing closed until a retry succeeds",
                  {logging::field("error", loaded.error().message())});
    co_return std::unexpected(core::errors::McpStateUnavailable{});
  }
  if (mcp_activity_) {
    auto retaining = mcp_activity_->set_retention_days(loaded->mcp_settings.activity_retention_days);
    co_await std::move(retaining);
  }
  mcp_pairing_.set_settings(std::move(loaded->mcp_settings));
  mcp_pairing_.hydrate(std::move(loaded->mcp_paired_clients));
  mcp_hydrated_.store(true);
  co_return Done{};
}

ZevrinDb::Result<core::McpSettings> ZevrinDb::mcp_settings() {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  co_return mcp_pairing_.settings();
}

ZevrinDb::Result<core::McpSettings> ZevrinDb::mcp_update_settings(McpSettingsEdit edit) {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  // Held from the read to the store: an edit never works on a copy that a
  // concurrent edit is about to replace.
  const AsyncMutex::Guard writing = co_await mcp_settings_write_.lock();
  core::McpSettings next = mcp_pairing_.settings();
  if (auto edited = edit(next); !edited) co_return std::unexpected(std::move(edited.error()));
  auto storing = mcp_store_settings(next);
  auto stored = co_await std::move(storing);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return next;
}

ZevrinDb::Result<void> ZevrinDb::mcp_set_settings(core::McpSettings settings) {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return hydrated;
  const AsyncMutex::Guard writing = co_await mcp_settings_write_.lock();
  auto storing = mcp_store_settings(std::move(settings));
  auto stored = co_await std::move(storing);
  co_return stored;
}

ZevrinDb::Result<void> ZevrinDb::mcp_set_client_override(std::string client_id, core::McpClientOverride override_) {
  auto updating = mcp_update_settings([&](core::McpSettings& settings) -> Done {
    settings.client_overrides.insert_or_assign(client_id, override_);
    return {};
  });
  auto updated = co_await std::move(updating);
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return Done{};
}

ZevrinDb::Result<void> ZevrinDb::mcp_remove_client_override(std::string client_id) {
  auto updating = mcp_update_settings([&](core::McpSettings& settings) -> Done {
    if (const auto found = settings.client_overrides.find(client_id); found != settings.client_overrides.end()) {
      settings.client_overrides.erase(found);
    }
    return {};
  });
  auto updated = co_await std::move(updating);
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return Done{};
}

ZevrinDb::Result<void> ZevrinDb::mcp_store_settings(core::McpSettings settings) {
  const core::McpSettings previous = mcp_pairing_.settings();
  if (mcp_activity_ && settings.activity_max_size_mb != previous.activity_max_size_mb) {
    const std::uint64_t limit = detail::mcp_limit_bytes(settings.activity_max_size_mb);
    auto sizing = mcp_activity_->size_bytes();
    const std::uint64_t size = co_await std::move(sizing);
    if (limit < size) co_return std::unexpected(core::errors::McpActivityLimitBelowCurrentSize{});
  }
  const bool retention_changed = settings.activity_retention_days != previous.activity_retention_days;

  if (!storage_repo_) {
    mcp_pairing_.set_settings(std::move(settings));
  } else if (!mcp_hydrated_.load()) {
    logging::error(kMcpTarget,
                   "refusing to persist MCP settings: state was never hydrated (hydration invariant — this path "
                   "should be unreachable)");
    co_return std::unexpected(core::errors::McpStateUnavailable{});
  } else {
    // The new policy takes effect only once the profile has loaded, inside
    // the namespace lock, and the stored copy is read back from the manager:
    // a failed load leaves memory, profile and store as they were.
    bool applied = false;
    auto updating = storage_repo_->update_profile(std::string(kMcpNamespace), [&](core::Profile& profile) -> Done {
      mcp_pairing_.set_settings(settings);
      applied = true;
      profile.mcp_settings = mcp_pairing_.settings();
      return {};
    });
    auto stored = co_await std::move(updating);
    if (!stored && !applied) co_return std::unexpected(std::move(stored.error()));
    if (!stored) {
      // The profile is cached dirty and the flush task writes it again.
      logging::warn(kMcpTarget, "MCP settings are in force; writing them to storage failed and is retried",
                    {logging::field("error", stored.error().message())});
    }
  }

  if (retention_changed) {
    auto pruning = mcp_prune_activity();
    co_await std::move(pruning);
  }
  co_return Done{};
}

ZevrinDb::Result<void> ZevrinDb::mcp_persist_paired() {
  if (!storage_repo_) co_return Done{};
  if (!mcp_hydrated_.load()) {
    logging::error(kMcpTarget,
                   "refusing to persist the MCP paired-client registry: state was never hydrated (hydration "
                   "invariant — this path should be unreachable)");
    co_return std::unexpected(core::errors::McpStateUnavailable{});
  }
  // Cleared first: a change made while this write runs marks it again.
  mcp_registry_pending_.store(false);
  bool applied = false;
  auto updating = storage_repo_->update_profile(std::string(kMcpNamespace), [&](core::Profile& profile) -> Done {
    profile.mcp_paired_clients = mcp_pairing_.paired_clients();
    applied = true;
    return {};
  });
  auto stored = co_await std::move(updating);
  // A change that reached the cache is written by the flush task.
  if (stored || applied) co_return Done{};
  mcp_registry_pending_.store(true);
  logging::warn(kMcpTarget, "MCP paired-client persist failed", {logging::field("error", stored.error().message())});
  co_return std::unexpected(core::errors::McpStateUnavailable{});
}

ZevrinDb::Result<core::PairedMcpClient> ZevrinDb::mcp_revoke_client(std::string client_id) {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  auto revoked = mcp_pairing_.revoke(client_id);
  if (!revoked) co_return std::unexpected(std::move(revoked.error()));
  auto closing = mcp_close_session(std::move(client_id));
  co_await std::move(closing);
  // The revocation is in force in memory whatever the write does.
  auto persisting = mcp_persist_paired();
  (void)co_await std::move(persisting);
  co_return std::move(*revoked);
}

ZevrinDb::Result<std::vector<core::PairedMcpClient>> ZevrinDb::mcp_revoke_all() {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  auto revoked = mcp_pairing_.revoke_all();
  // Copied out first, so no map lock is held across a disconnect.
  for (std::string& client_id : mcp_sessions_.keys_where([](const std::string&, const McpSessionEntry&) { return true; })) {
    auto closing = mcp_close_session(std::move(client_id));
    co_await std::move(closing);
  }
  auto persisting = mcp_persist_paired();
  (void)co_await std::move(persisting);
  co_return revoked;
}

ZevrinDb::Result<core::McpActivityStatus> ZevrinDb::mcp_activity_status() {
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  const core::McpSettings settings = mcp_pairing_.settings();
  std::uint64_t size = 0;
  bool writable = true;
  if (mcp_activity_) {
    auto sizing = mcp_activity_->size_bytes();
    size = co_await std::move(sizing);
    auto asking = mcp_activity_->can_write();
    writable = co_await std::move(asking);
  }
  auto status = core::McpActivityStatus::from(size, settings.activity_max_size_mb, settings.activity_retention_days);
  // Entries that cannot reach the file would go unrecorded: refuse tool calls.
  if (!writable) status.full = true;
  co_return status;
}

}  // namespace zevrindb::sdk
