#pragma once

// The engine object: one per process, built once by `ZevrinDbBuilder` and
// then shared by every route, the background tasks, the desktop shell and the
// MCP side. It owns the driver registry, the open sessions and their secrets,
// the settings repository (absent when built without storage), the secret
// stores (absent in server mode), the vault seam and the AI provider registry
// slot. Passwords, API keys, provider credentials and custom header lists live
// only in the secret store; the stored documents carry presence flags, and no
// secret value is logged.
//
// Every settings operation fails with Internal "Storage not configured" when
// there is no repository, before any other effect. Secret-store calls are
// synchronous and run on the calling task; secret-store errors (such as
// Locked, "App is locked") are returned unchanged unless an operation says it
// only logs them.
//
// Operations that take a session token answer SessionNotFound ("Session not
// found or expired") when the engine holds no session for it.
//
// The work is done by per-area services that the engine owns and hands out
// by reference; they share the engine's state (its Parts, locks and
// registries), so a service lives exactly as long as the engine.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/sdk/async_mutex.hpp"
#include "zevrindb/sdk/engine_result.hpp"

namespace zevrindb::core {
class AuditLog;
class LockableVault;
class MasterKeyStore;
class SecretStore;
}  // namespace zevrindb::core

namespace zevrindb::drivers {
class DriverRegistry;
}  // namespace zevrindb::drivers

namespace zevrindb::ops::query {
struct QueryLimits;
class PendingConfirmations;
}  // namespace zevrindb::ops::query

namespace zevrindb::auth {
class SessionManager;
}  // namespace zevrindb::auth

namespace zevrindb::sdk {

class StorageRepository;
class VaultSeam;
struct ActiveSession;
struct SessionSecrets;
template <typename V>
class ShardedMap;

class ZevrinDbBuilder;
class AiService;
class AppReset;
class AttachedVaults;
class ConnectionGroups;
class Connector;
class DemoDatabase;
class MasterKey;
class McpSessions;
class McpState;
class QueryExecution;
class SavedConnections;
class SessionServices;
class StorageVaultSync;
class Teardown;
class UrlSignIn;

namespace detail {
struct EngineState;
struct EngineServices;
}  // namespace detail

class ZevrinDb {
 public:
  template <typename T>
  using Result = EngineResult<T>;
  using AIRegistry = sdk::AIRegistry;

  // The resolved inputs of the constructor (engine_builder.hpp);
  // `ZevrinDbBuilder::build` fills every one. An engine made directly from
  // Parts without a session manager cannot open sessions.
  struct Parts;

  explicit ZevrinDb(Parts parts);
  ~ZevrinDb();
  ZevrinDb(const ZevrinDb&) = delete;
  ZevrinDb& operator=(const ZevrinDb&) = delete;

  static ZevrinDbBuilder builder();

  // ---- Services ----

  AiService& ai() noexcept;
  const AiService& ai() const noexcept;
  SavedConnections& saved_connections() noexcept;
  const SavedConnections& saved_connections() const noexcept;
  AttachedVaults& attached_vaults() noexcept;
  const AttachedVaults& attached_vaults() const noexcept;
  StorageVaultSync& storage_vault() noexcept;
  const StorageVaultSync& storage_vault() const noexcept;
  AppReset& app_reset() noexcept;
  const AppReset& app_reset() const noexcept;
  Connector& connector() noexcept;
  const Connector& connector() const noexcept;
  DemoDatabase& demo() noexcept;
  const DemoDatabase& demo() const noexcept;
  Teardown& teardown() noexcept;
  const Teardown& teardown() const noexcept;
  SessionServices& session_services() noexcept;
  const SessionServices& session_services() const noexcept;
  UrlSignIn& url_sign_in() noexcept;
  const UrlSignIn& url_sign_in() const noexcept;
  MasterKey& master_key() noexcept;
  const MasterKey& master_key() const noexcept;
  ConnectionGroups& connection_groups() noexcept;
  const ConnectionGroups& connection_groups() const noexcept;
  QueryExecution& query_execution() noexcept;
  const QueryExecution& query_execution() const noexcept;
  McpState& mcp() noexcept;
  const McpState& mcp() const noexcept;
  McpSessions& mcp_sessions() noexcept;
  const McpSessions& mcp_sessions() const noexcept;

  // ---- Engine state ----

  const drivers::DriverRegistry& registry() const noexcept;
  // Null only for an engine made from Parts without one.
  const std::shared_ptr<auth::SessionManager>& session_manager() const noexcept;
  std::uint64_t session_ttl_secs() const noexcept;
  const std::shared_ptr<core::AuditLog>& audit() const noexcept;
  const ops::query::QueryLimits& query_limits() const noexcept;
  const std::shared_ptr<ops::query::PendingConfirmations>& pending_confirmations() const noexcept;
  const ShardedMap<ActiveSession>& sessions() const noexcept;
  const ShardedMap<SessionSecrets>& session_secrets() const noexcept;
  const std::shared_ptr<core::SecretStore>& legacy_secret_store() const noexcept;
  const std::shared_ptr<core::MasterKeyStore>& master_key_store() const noexcept;
  const std::optional<core::LockableVault>& lockable_vault() const noexcept;
  AsyncMutex& unlock_mutex() const noexcept;
  const std::optional<std::filesystem::path>& secrets_vault_path() const noexcept;
  const std::vector<std::filesystem::path>& factory_reset_extra_paths() const noexcept;
  bool mcp_available() const noexcept;

  const std::shared_ptr<StorageRepository>& storage_repo() const noexcept;
  const std::shared_ptr<core::SecretStore>& secret_store() const noexcept;
  VaultSeam& vaults() const noexcept;

  // A coroutine mutex per text key, made on first use and kept.
  std::shared_ptr<AsyncMutex> key_lock(std::string_view key);

  // Test seam: registers a session without the connect path, for drivers no
  // factory makes (fakes that record or stall what runs on them).
  void insert_session_for_testing(std::string token, ActiveSession session);

 private:
  std::unique_ptr<detail::EngineState> state_;
  std::unique_ptr<detail::EngineServices> services_;
};

}  // namespace zevrindb::sdk
