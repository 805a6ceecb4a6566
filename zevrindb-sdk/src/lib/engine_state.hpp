/*
 * Gathers the mutable state and settings that the services work on together, so that a session
 * opened through one service is visible to the others. It is filled from Parts when the engine is
 * built and then changed in place by the services. Some fields are sharded maps or atomics, others
 * rely on a separate mutex declared beside them, and the declaration order is also the
 * construction order.
 */
#pragma once

// What the engine's services share: the engine's Parts, its locks and its
// registries. One per engine, owned by it; each service holds a reference.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zevrindb/auth/mcp.hpp"
#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/core/traits/master_key_store.hpp"
#include "zevrindb/core/traits/secret_store.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/ops/query/pending_confirmations.hpp"
#include "zevrindb/ops/query/query_limits.hpp"
#include "zevrindb/sdk/active_session.hpp"
#include "zevrindb/sdk/async_mutex.hpp"
#include "zevrindb/sdk/connection_registry.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/mcp_session_entry.hpp"
#include "zevrindb/sdk/sharded_map.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/vault_seam.hpp"

namespace zevrindb::auth {
class McpActivityStore;
class SessionManager;
}  // namespace zevrindb::auth

namespace zevrindb::storage::vault_storage {
// A forward declaration is enough for a shared_ptr field; the source that creates the object
// includes the full header.
class StorageSyncProgress;
}  // namespace zevrindb::storage::vault_storage

namespace zevrindb::sdk::detail {

struct EngineState {
  explicit EngineState(ZevrinDb::Parts parts);
  // A copy would split the locks from the state they protect, while the services would go on
  // referring to the original.
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  std::expected<ActiveSession, core::ZevrinDbError> find_session(std::string_view token) const;

  Connector::TestConnectionLimits test_connection_limits;
  Teardown::SwitchLimits switch_limits;
  // Not taken from Parts: it stays null until Connector::set_host_resolver is called.
  std::shared_ptr<const HostResolver> host_resolver;
  ConnectionRegistry connections;

  std::shared_ptr<StorageRepository> storage_repo;
  std::shared_ptr<core::SecretStore> secret_store;
  std::shared_ptr<VaultSeam> vaults;

  std::shared_mutex ai_registry_lock;
  AIRegistry ai_registry;
  // Under ai_registry_lock; used only with ai_registry_per_namespace.
  std::unordered_map<std::string, AIRegistry> ai_registries_by_namespace;
  bool ai_registry_per_namespace;

  drivers::DriverRegistry registry;
  std::shared_ptr<auth::SessionManager> session_manager;
  std::uint64_t session_ttl_secs;
  std::shared_ptr<core::AuditLog> audit;
  ops::query::QueryLimits query_limits;
  ShardedMap<ActiveSession> sessions;
  ShardedMap<SessionSecrets> session_secrets;
  std::shared_ptr<ops::query::PendingConfirmations> pending_confirmations;
  std::shared_ptr<core::SecretStore> legacy_secret_store;
  std::shared_ptr<core::MasterKeyStore> master_key_store;
  std::optional<core::LockableVault> lockable_vault;
  // An AsyncMutex is awaited, so a coroutine can hold it across a suspension. The std::mutex
  // fields here must be released before any co_await, since the coroutine may resume on another
  // thread.
  AsyncMutex unlock_mutex;
  std::mutex unlock_failure_mutex;
  std::optional<std::string> unlock_failure;
  std::optional<std::filesystem::path> secrets_vault_path;
  std::vector<std::filesystem::path> factory_reset_extra_paths;
  bool mcp_available;
  // Ages MCP pairings and tokens and times the last tool call.
  std::shared_ptr<const core::Clock> mcp_clock;
  // Falls back to the system clock independently of mcp_clock, so replacing one does not shift the
  // other.
  std::shared_ptr<const core::Clock> clock;
  // Built from mcp_clock, so it must stay declared after it.
  auth::McpPairingManager mcp_pairing;
  std::shared_ptr<auth::McpActivityStore> mcp_activity;
  AsyncMutex mcp_hydration_permit;
  std::atomic<bool> mcp_hydrated{false};
  AsyncMutex mcp_settings_write;
  std::atomic<bool> mcp_registry_pending{false};
  ShardedMap<core::SecretString> mcp_kept_credentials;
  std::atomic<bool> mcp_credentials_kept{false};
  std::mutex mcp_tool_activity_mutex;
  std::optional<core::Clock::SteadyTime> mcp_last_tool_activity;
  ShardedMap<McpSessionEntry> mcp_sessions;
  // The mutexes are held by shared_ptr so that a caller's handle stays valid independently of the
  // map.
  ShardedMap<std::shared_ptr<AsyncMutex>> key_locks;
  // Shared with every push.
  std::shared_ptr<storage::vault_storage::StorageSyncProgress> storage_sync_progress;
};

}  // namespace zevrindb::sdk::detail
