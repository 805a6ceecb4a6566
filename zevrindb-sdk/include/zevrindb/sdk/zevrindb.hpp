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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zevrindb/auth/auth_mode.hpp"
#include "zevrindb/core/clock.hpp"
#include "zevrindb/auth/mcp.hpp"
#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/entities/broadcast.hpp"
#include "zevrindb/core/entities/mcp_paired_client.hpp"
#include "zevrindb/core/entities/mcp_responses.hpp"
#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/core/storage_namespace.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/core/traits/master_key_store.hpp"
#include "zevrindb/core/traits/secret_store.hpp"
#include "zevrindb/core/traits/storage.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/ops/ai/engine.hpp"
#include "zevrindb/ops/data/data_manager.hpp"
#include "zevrindb/ops/data/export_engine.hpp"
#include "zevrindb/ops/data/import_engine.hpp"
#include "zevrindb/ops/query/pending_confirmations.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/ops/query/query_limits.hpp"
#include "zevrindb/ops/schema/graph.hpp"
#include "zevrindb/ops/schema/schema_explorer.hpp"
#include "zevrindb/sdk/active_session.hpp"
#include "zevrindb/sdk/ai_settings.hpp"
#include "zevrindb/sdk/async_mutex.hpp"
#include "zevrindb/sdk/connection_registry.hpp"
#include "zevrindb/sdk/legacy_migration.hpp"
#include "zevrindb/sdk/mcp_session_entry.hpp"
#include "zevrindb/sdk/factory_reset.hpp"
#include "zevrindb/sdk/sharded_map.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/vault_seam.hpp"

namespace zevrindb::ops::ai {
class AIProviderRegistry;
}  // namespace zevrindb::ops::ai

namespace zevrindb::perf {
class PerformanceManager;
}  // namespace zevrindb::perf

namespace zevrindb::storage::vault_storage {
struct ProgressSnapshot;
class StorageSyncProgress;
struct SyncReport;
}  // namespace zevrindb::storage::vault_storage

namespace zevrindb::auth {
class InMemorySessionStore;
class McpActivityStore;
class SessionManager;
}  // namespace zevrindb::auth

namespace zevrindb::sdk {

struct StorageVaultSummary;

class ZevrinDbBuilder;
class HostResolver;

// An audit log that accepts every entry and keeps none: the audit log of an
// engine built without one.
class NoopAuditLog final : public core::AuditLog {
 public:
  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> log(core::AuditEntry entry) override;
};

// Where a session's settings persist, as `connect_with_context_inner` takes it.
struct ConnectContext {
  std::optional<std::string> user_id = {};
  std::optional<std::string> resource_id = {};
  std::optional<core::PersistenceMode> session_persistence = {};  // absent behaves as User
  bool may_lend_entra = false;  // the session may lend its Entra access token
  bool entra_borrowed = false;  // the record's password is a borrowed access token
  bool read_only = false;       // create the driver through the read-only path
};

// How long MCP pairing requests, challenges and idle bearer tokens live, and
// the clock that ages them.
struct McpPairingLifetimes {
  std::uint64_t pairing_ttl_secs = 120;
  std::uint64_t challenge_ttl_secs = 60;
  std::uint64_t token_idle_ttl_secs = 900;
  std::shared_ptr<const core::Clock> clock = core::system_clock();
};

class ZevrinDb {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, core::ZevrinDbError>>;
  using AIRegistry = std::shared_ptr<const ops::ai::AIProviderRegistry>;

  // The resolved inputs of the constructor; `ZevrinDbBuilder::build` fills
  // every one. An engine made directly from Parts without a session manager
  // cannot open sessions.
  struct Parts {
    std::shared_ptr<StorageRepository> storage_repo;
    std::shared_ptr<core::SecretStore> secret_store;
    std::shared_ptr<VaultSeam> vaults;  // null: VaultRegistry
    AIRegistry ai_registry;
    drivers::DriverRegistry registry = {};
    std::shared_ptr<auth::SessionManager> session_manager = {};
    std::shared_ptr<core::AuditLog> audit = {};  // null: NoopAuditLog
    ops::query::QueryLimits query_limits = {};
    std::uint64_t session_ttl_secs = 120;
    std::optional<core::LockableVault> lockable_vault = {};
    std::shared_ptr<core::MasterKeyStore> master_key_store = {};
    std::optional<std::filesystem::path> secrets_vault_path = {};
    std::shared_ptr<core::SecretStore> legacy_secret_store = {};
    std::vector<std::filesystem::path> factory_reset_extra_paths = {};
    bool mcp_available = false;  // MCP runs in this process at all
    std::shared_ptr<auth::McpActivityStore> mcp_activity = {};
    McpPairingLifetimes mcp_pairing = {};
    // Server mode: each storage namespace may hold an AI registry of its own.
    bool ai_registry_per_namespace = false;
    // Times the durations the engine reports; null: the system clock.
    std::shared_ptr<const core::Clock> clock = {};
  };

  explicit ZevrinDb(Parts parts);
  ~ZevrinDb();
  ZevrinDb(const ZevrinDb&) = delete;
  ZevrinDb& operator=(const ZevrinDb&) = delete;

  static ZevrinDbBuilder builder();

  const drivers::DriverRegistry& registry() const noexcept { return registry_; }
  // Null only for an engine made from Parts without one.
  const std::shared_ptr<auth::SessionManager>& session_manager() const noexcept { return session_manager_; }
  std::uint64_t session_ttl_secs() const noexcept { return session_ttl_secs_; }
  const std::shared_ptr<core::AuditLog>& audit() const noexcept { return audit_; }
  const ops::query::QueryLimits& query_limits() const noexcept { return query_limits_; }
  const std::shared_ptr<ops::query::PendingConfirmations>& pending_confirmations() const noexcept {
    return pending_confirmations_;
  }
  const ShardedMap<ActiveSession>& sessions() const noexcept { return sessions_; }
  const ShardedMap<SessionSecrets>& session_secrets() const noexcept { return session_secrets_; }
  const std::shared_ptr<core::SecretStore>& legacy_secret_store() const noexcept { return legacy_secret_store_; }
  const std::shared_ptr<core::MasterKeyStore>& master_key_store() const noexcept { return master_key_store_; }
  const std::optional<core::LockableVault>& lockable_vault() const noexcept { return lockable_vault_; }
  AsyncMutex& unlock_mutex() const noexcept { return unlock_mutex_; }
  const std::optional<std::filesystem::path>& secrets_vault_path() const noexcept { return secrets_vault_path_; }
  const std::vector<std::filesystem::path>& factory_reset_extra_paths() const noexcept {
    return factory_reset_extra_paths_;
  }
  bool mcp_available() const noexcept { return mcp_available_; }

  const std::shared_ptr<StorageRepository>& storage_repo() const noexcept { return storage_repo_; }
  const std::shared_ptr<core::SecretStore>& secret_store() const noexcept { return secret_store_; }
  VaultSeam& vaults() const noexcept { return *vaults_; }

  AIRegistry ai_registry() const;
  // Replaces the registry (none empties the slot) under the slot's write lock.
  void set_ai_registry(AIRegistry registry);

  // In server mode users of many namespaces share the process, and a
  // registry built from one user's saved settings (possibly a "custom"
  // endpoint of their choosing) must never serve another's questions. So
  // there each namespace may hold a slot of its own (none in it: AI off for
  // that namespace), and a namespace without one uses the engine-wide slot,
  // which keeps the registry start-up built from the environment. Without
  // the per-namespace switch (desktop) both calls are the engine-wide slot.
  AIRegistry ai_registry_for(std::string_view storage_namespace) const;
  void set_ai_registry_for(std::string_view storage_namespace, AIRegistry registry);
  bool ai_registry_per_namespace() const noexcept { return ai_registry_per_namespace_; }

  // The session's AI front with the engine's query limits, audit log and the
  // session's history and schema cache; none when no registry serves the
  // session's namespace. With no registry anywhere the token is not looked
  // at; otherwise an unknown token is SessionNotFound.
  Result<std::optional<ops::ai::AIQueryEngine>> ai_engine(std::string token);
  // ai_engine with the user's saved table limit (0 counts as 1); settings
  // that cannot be read leave the default.
  Result<std::optional<ops::ai::AIQueryEngine>> ai_engine_for_user(std::string token);
  // {"enabled": bool, "providers": [ProviderInfo...]} for the registry that
  // serves the namespace.
  core::json::JsonValue ai_status(std::string_view storage_namespace) const;

  // ---- Saved connections ----

  struct UpsertOutcome {
    std::string id;              // the saved record's final id
    bool has_storage_vault = false;  // the profile names a storage vault
  };

  // The namespace's own connections in stored order, then each registered
  // vault's, in descriptor order, without the vault copies of local
  // connections (matched by `zsm_record_uid`). A vault that cannot be opened
  // or listed contributes nothing and is logged.
  Result<std::vector<core::SavedConnection>> get_saved_connections_unified(std::string storage_namespace);

  // Saves the record (its options redacted for storage) into the namespace's
  // profile, merging it into a local connection of the same identity, and
  // stores, keeps or deletes its password: absent keeps what the record's
  // credential target allows, empty deletes, non-empty stores. Returns the
  // final id; with a storage vault, the connections are then pushed to it
  // (a failed push is only logged).
  Result<std::string> save_connection(std::string storage_namespace, core::SavedConnection connection,
                                      std::optional<core::SecretString> password);

  // Under the namespace's profile lock, once the profile has loaded: deletes
  // the stored password and the unscoped legacy key (a failure ends the
  // operation with the profile unchanged), then every record with the id;
  // then the storage vault's mirror record. True when that record could not
  // be removed: it is kept as a pending deletion for the next push. An
  // unknown id succeeds.
  Result<bool> delete_saved_connection(std::string storage_namespace, std::string connection_id);

  // The body of save_connection, run under the namespace's profile lock on a
  // freshly loaded profile. On failure the profile must be discarded.
  std::expected<UpsertOutcome, core::ZevrinDbError> upsert_saved_connection(
      core::Profile& profile, std::string_view storage_namespace, core::SavedConnection connection,
      const std::optional<core::SecretString>& password);

  // The scoped password, else the legacy unscoped one, which is then copied
  // to the scoped key (and left in place). None without a secret store.
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> read_saved_connection_password(
      std::string_view storage_namespace, std::string_view connection_id);

  // ---- Vaults ----
  // A vault attached to a namespace lists its database records among the
  // saved connections. Its exported configuration lives only in the secret
  // store; the profile keeps its descriptor. Each needs the vault registry
  // (the default seam); binding and opening give up after its limit.

  // Opens and registers the vault unless it is registered already.
  Result<void> ensure_vault_client(std::string user, std::string vault_id);
  // Binds the token (trimmed; an exported configuration also serves), stores
  // the configuration, appends the descriptor and registers the client. A
  // failed profile update deletes the stored configuration again.
  Result<core::VaultDescriptor> add_vault(std::string user, std::string token, std::string name);
  // Removes the descriptor first; only then the stored configuration and the
  // registration, so a failed update leaves the vault usable. An unknown id
  // succeeds.
  Result<void> remove_vault(std::string user, std::string vault_id);
  // The vault's connections fetched afresh (and cached again).
  Result<std::vector<core::SavedConnection>> refresh_vault(std::string user, std::string vault_id);
  Result<std::vector<core::VaultDescriptor>> list_vault_descriptors(std::string user);

  // ---- Storage vault (storage_vault.hpp) ----
  // The namespace's saved connections and preferences pushed into records of
  // a "ZevrinDB Storage" folder of an attached vault, one way. The folder and
  // push work runs on the blocking pool under the vault client's lock, so two
  // pushes into one vault run one after the other.

  // None when the namespace has no storage vault.
  Result<std::optional<StorageVaultSummary>> get_storage_vault(std::string storage_namespace);
  // Finds or creates the storage folder under the parent folder, stores the
  // binding, then runs the first push; a failed push keeps the binding.
  Result<StorageVaultSummary> set_storage_vault(std::string storage_namespace, std::string vault_id,
                                                std::string parent_folder_uid,
                                                std::optional<core::VaultRecordType> record_type_default);
  // Forgets the binding; the vault and its records stay.
  Result<void> clear_storage_vault(std::string storage_namespace);
  Result<std::vector<core::SharedFolderInfo>> list_storage_folder_candidates(std::string storage_namespace,
                                                                             std::string vault_id);
  // Applies from the next push.
  Result<StorageVaultSummary> set_storage_record_type(std::string storage_namespace,
                                                      core::VaultRecordType record_type);
  Result<storage::vault_storage::SyncReport> sync_to_storage_vault(std::string storage_namespace);
  // Pushes `profile`, then writes the record uids into the stored profile as
  // it is by then.
  Result<storage::vault_storage::SyncReport> sync_to_storage_vault_internal(std::string storage_namespace,
                                                                             core::Profile profile);
  // Stops the running push before its next connection; nothing when none runs.
  void cancel_storage_sync();
  storage::vault_storage::ProgressSnapshot storage_sync_progress() const;
  // Resets the profile to the defaults, keeping the vaults and the binding,
  // and deletes the saved connections' passwords.
  Result<void> delete_local_storage(std::string storage_namespace);

  // ---- AI settings ----

  // The profile's AI settings, normalised (the stored profile is unchanged).
  Result<core::AISettings> get_ai_settings(std::string storage_namespace);

  // Saves one provider's configuration and selects it (no provider: unselects)
  // and writes its secrets. A changed base URL or region deletes the saved
  // API key unless the update brings one. A failure among the secret writes
  // keeps the configuration, the writes before it and their flags, and is
  // returned.
  Result<void> update_ai_settings(std::string storage_namespace, AISettingsUpdate update);

  // Records which secrets a configured provider has; no-op for an unknown provider.
  Result<void> set_ai_secret_flags(std::string storage_namespace, std::string provider, AISecretFlags flags);

  // The saved API key, when it may be sent to the requested endpoint (and,
  // for "aws-bedrock", region); none when no key is saved.
  Result<std::optional<core::SecretString>> saved_key_for_endpoint(std::string storage_namespace,
                                                                   std::string provider,
                                                                   std::optional<std::string> base_url,
                                                                   std::optional<std::string> region);

  // Deletes the provider's secrets (failures are logged) and its
  // configuration; false when it had none. Clearing the selected provider
  // empties the AI registry.
  Result<bool> clear_ai_provider_settings(std::string storage_namespace, std::string provider);
  // The same for every configured provider; always empties the AI registry.
  Result<void> clear_all_ai_settings(std::string storage_namespace);

  // In "shared" only: moves a legacy unscoped API key to the scoped entry
  // (kept when that already holds one) and deletes the legacy entry.
  std::expected<void, core::ZevrinDbError> migrate_legacy_ai_api_key(std::string_view storage_namespace,
                                                                     std::string_view provider);
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_ai_api_key(
      std::string_view storage_namespace, std::string_view provider);
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_ai_credentials(
      std::string_view storage_namespace, std::string_view provider);
  std::expected<std::optional<std::vector<core::CustomHeaderEntry>>, core::ZevrinDbError> get_ai_custom_headers(
      std::string_view storage_namespace, std::string_view provider);

  // ---- Settings routes support ----

  // Saves the connection the session has open (its options redacted, its
  // host list only for PostgreSQL) into the session's namespace, with the
  // session's password when it has one. Returns the stored id: an existing
  // connection's when the identity matches. SessionNotFound for an unknown
  // token; Internal "No credentials available for this session" when the
  // session keeps no connection settings.
  Result<std::string> save_current_connection(std::string token, std::string name);
  // Removes the program's secrets and local data (factory_reset.hpp) and
  // stops the repository from writing anything again; the program must quit
  // afterwards. Never fails: each failed step is a text of the report.
  boost::asio::awaitable<FactoryResetReport> factory_reset(FactoryResetScope scope);

  // ---- Connect routes support ----

  // Restarts the idle time of the caller's group members: every member when
  // `connection_ids` is empty, else those named (exact match). Members whose
  // session has ended are skipped; never fails.
  boost::asio::awaitable<void> touch_group(std::string token, std::vector<std::string> connection_ids);

  // A typed-in connection's target checks: the text checks, then the
  // addresses its hosts resolve to (with the engine's resolver).
  Result<void> check_typed_in_target(core::ConnectionInfo info);

  struct TestConnectionResult {
    std::uint64_t latency_ms = 0;  // from the start to the opened driver
    std::optional<std::string> server_version;
    std::optional<std::string> driver_mode;
  };
  // Opens a driver of its own (never a session) and tries it; the driver is
  // released when this returns. An open past `TestConnectionLimits::open`
  // or a test past `test` is a Connection error "Connection test timed out
  // after {} seconds"; no version within `version` reads as none.
  Result<TestConnectionResult> test_connection(core::ConnectionInfo info);
  struct TestConnectionLimits {
    std::chrono::milliseconds open{90'000};
    std::chrono::milliseconds test{30'000};
    std::chrono::milliseconds version{30'000};
  };
  // Test seam: shorter limits for a server that never answers.
  void set_test_connection_limits_for_testing(TestConnectionLimits limits) noexcept {
    test_connection_limits_ = limits;
  }

 private:
  TestConnectionLimits test_connection_limits_;

 public:
  // ---- Teardown ----

  // The session manager's record of the token; the lookup restarts its idle
  // time and removes a record whose time has run out (SessionNotFound).
  Result<core::json::JsonValue> get_session(std::string token);
  // Whether the record is live, without restarting its idle time.
  boost::asio::awaitable<bool> session_exists(std::string token);
  // A clone of the live session's active flag; it reads false once the
  // session is torn down.
  std::expected<std::shared_ptr<std::atomic<bool>>, core::ZevrinDbError> session_active_flag(
      std::string_view token) const;
  // Places a session just opened: into the anchor's connection group when
  // `additive` and the anchor has one, else in a new group (with `grouping`),
  // replacing the anchor unless `additive`. Returns the connection identifier
  // (none without `grouping`); a failed addition disconnects `token` and is
  // returned. The disconnects it makes never fail it.
  Result<std::optional<std::string>> attach_session(std::optional<std::string> anchor, std::string token,
                                                    bool additive, bool grouping);

  // Ends the token's session and everything the engine holds for it: audit
  // entry, live session (under its execution guard), driver (closed in the
  // background), secrets, group membership, Entra borrowers, ephemeral
  // storage or the workspace write-back, and the session manager's record.
  // Any token succeeds; only the session store's removal can fail.
  Result<void> disconnect(std::string token);
  // When no session lends its Entra sign-in to that SQL Server any more,
  // disconnects every session that borrowed it.
  boost::asio::awaitable<void> close_borrowers_if_last_lender(std::string host, std::optional<std::uint16_t> port);

  // Delete an incognito namespace ("_i_…") or an instance workspace
  // ("inst_…") from the repository's cache and storage; other names are
  // refused with a warning. Nothing happens without a repository; failures
  // are logged, never returned.
  boost::asio::awaitable<void> wipe_incognito_namespace(std::string storage_namespace);
  boost::asio::awaitable<void> wipe_inst_workspace(std::string storage_namespace, std::string workspace_key);
  // Whether a live session uses that (namespace, workspace key) slot.
  bool workspace_slot_still_live(std::string_view storage_namespace, std::string_view workspace_key) const;

  // Tears down every live session whose browser record has lapsed, settles
  // their storage, then wipes ephemeral storage that no live session holds.
  // Returns how many sessions it tore down; never fails.
  boost::asio::awaitable<std::uint64_t> cleanup_expired_drivers();
  boost::asio::awaitable<void> sweep_orphan_ephemeral_storage();

  // Moves a live session to another database on the same server with a new,
  // tested driver; nothing of the session changes before that driver exists.
  Result<void> switch_database(std::string token, std::string database);
  // How long a switch waits for the driver settings, the new driver and its test.
  struct SwitchLimits {
    std::chrono::milliseconds resolve{30'000};
    std::chrono::milliseconds create{90'000};
    std::chrono::milliseconds test{30'000};
  };
  void set_switch_limits(SwitchLimits limits) noexcept { switch_limits_ = limits; }

 private:
  // Removes the live session under its execution guard, marking it inactive.
  boost::asio::awaitable<std::optional<ActiveSession>> take_live_session(std::string token);
  SwitchLimits switch_limits_;

 public:

  // ---- Engine state and per-session services ----

  // The master-key store's answer; false without one.
  bool has_biometric() const;
  // Whether the lockable vault holds no unlocked state; false without one.
  bool is_locked() const;
  // The registry's kinds, in no particular order.
  std::vector<core::DatabaseType> supported_databases() const;
  // The session's counter, raised by each database switch.
  std::expected<std::shared_ptr<std::atomic<std::uint64_t>>, core::ZevrinDbError> database_generation(
      std::string_view token) const;

  // A fresh query engine on the session's driver and history, with the
  // engine's limits; a session opened for an MCP client (`mcp_client_id` in
  // its info) gets the read-only rail.
  std::expected<ops::query::QueryEngine, core::ZevrinDbError> query_engine(std::string_view token) const;
  // query_engine with the user's saved time-out (clamped to 5..3600 s) and
  // select limit; a profile that does not load leaves the engine's limits.
  Result<ops::query::QueryEngine> query_engine_for_user(std::string token);
  std::expected<SessionHandles, core::ZevrinDbError> session_handles(std::string_view token) const;
  std::expected<core::DatabaseMetadata, core::ZevrinDbError> database_metadata(std::string_view token) const;
  // The session's namespace, else the session manager's record's, else "shared".
  Result<std::string> storage_namespace(std::string token);
  // The session's workspace key (`workspace_key`, else `conn_hash`), falling
  // back to the session manager's record and finally "default".
  Result<std::string> conn_hash(std::string token);
  struct CacheKey {
    std::optional<std::string> storage_namespace;
    std::optional<std::string> workspace_key;
  };
  static CacheKey session_cache_key(const core::json::JsonValue& info);
  // Sets one key of a live session's info (`workspace_key` from connection
  // groups, `mcp_client_id` from the MCP side); false without the session.
  bool set_session_info_key(std::string_view token, std::string key, core::json::JsonValue value);
  static std::uint32_t clamp_query_timeout_secs(std::uint32_t seconds) noexcept;

  // ---- URL sign-in ----

  // The session manager's decoding of a credential blob.
  std::expected<auth::CredentialPayload, core::ZevrinDbError> decode_url_credentials(std::string_view blob) const;
  // Stages `blob` (as a JSON string) under a new one-shot hand-off token.
  Result<std::string> create_handoff(std::string blob);
  Result<std::string> create_handoff_with_ttl(core::json::JsonValue value, std::uint64_t ttl_secs);
  // The staged value, once.
  Result<core::json::JsonValue> exchange_handoff(std::string token);

  // ---- Opening a session ----

  // Opens a tested driver for `info` and registers the session: the session
  // manager's record, then the ActiveSession, then the SessionSecrets, then
  // one audit entry. Returns the 43-character token. Nothing is registered
  // when a step before the session manager's fails.
  Result<std::string> connect_with_context_inner(const core::ConnectionInfo& info, ConnectContext context);
  // A new driver through the registry; with `read_only`, the kind's
  // read-only driver when it has one. Stores nothing.
  Result<std::unique_ptr<core::DatabaseDriver>> connect_driver(const core::ConnectionInfo& info, bool read_only);
  // The record, or a copy with the kind's default database; Oracle needs one.
  static std::expected<core::WithDefaultDatabase, core::ZevrinDbError> resolve_connection_database(
      const core::ConnectionInfo& info);
  // The record the driver receives: a copy, except that an Entra password
  // sign-in is exchanged for an access token first.
  static Result<core::ConnectionInfo> driver_connection_info(const core::ConnectionInfo& info);
  // "Entra ID connection '{name}' has no active sign-in. ..."
  static core::ZevrinDbError entra_no_sign_in_error(std::string_view connection_name);
  // The 12-digit hash of host:port/database that keys a connection's workspace.
  static std::string compute_conn_hash(const core::ConnectionInfo& info);

  // ---- Entra lending ----

  // Whether a live session may lend its Entra token to that SQL Server.
  bool has_lendable_session(std::string_view host, std::optional<std::uint16_t> port) const;

  // ---- Saved connect and lending ----

  // Opens a saved connection by its id: a local record of the namespace's
  // profile, or "vault:{vault}:{record}" for a vault record. Checks the
  // target (text, then resolved addresses), settles the password (the
  // override, a token lent by a desktop session for an MCP connect, the
  // secret store or the vault record), connects and, for a local record,
  // stamps its `updated_at` (a failed stamp is ignored). Returns the token.
  Result<std::string> connect_saved(std::string storage_namespace, std::string conn_id,
                                    std::optional<std::string> user_id,
                                    std::optional<core::SecretString> password_override);
  // The same; `for_mcp` opens the session read-only, may borrow an Entra
  // token and never lends one.
  Result<std::string> connect_saved_inner(std::string storage_namespace, std::string conn_id,
                                          std::optional<std::string> user_id,
                                          std::optional<core::SecretString> password_override, bool for_mcp);

  struct EntraBorrow {
    enum class Outcome { NotApplicable, NoLender, Borrowed };
    Outcome outcome = Outcome::NotApplicable;
    core::SecretString token;  // set when Borrowed
  };
  // The token of the lender to that SQL Server opened last, or none.
  std::optional<core::SecretString> borrow_entra_token(std::string_view host,
                                                       std::optional<std::uint16_t> port) const;
  // Only an MCP connect without a supplied password of an aad_token SQL
  // Server connection borrows.
  EntraBorrow entra_borrow_for(const core::SavedConnection& connection, bool for_mcp,
                               const std::optional<core::SecretString>& supplied) const;
  // After a borrowing connect: when no lender is left, disconnects the new
  // session and fails with entra_no_sign_in_error.
  Result<void> recheck_entra_lender(std::string connection_name, std::string token, std::string host,
                                    std::optional<std::uint16_t> port, bool entra_borrowed);

  // Where saved and typed-in connects resolve host names; null: the system's.
  void set_host_resolver(std::shared_ptr<const HostResolver> resolver) { host_resolver_ = std::move(resolver); }

  // The demo database's folder, private to the user: $XDG_RUNTIME_DIR
  // /zevrindb/demo, else "demo" in the data directory (ZEVRINDB_DATA_DIR,
  // else "zevrindb-data" in the working directory). Computed only.
  static std::filesystem::path demo_dir();
  // chinook.db in demo_dir(), the same every time.
  static std::filesystem::path demo_chinook_db_path();
  // chinook-{n}.db in demo_dir(), n from a process-wide counter that starts
  // at 2 and wraps after 2^32 - 1.
  static std::filesystem::path demo_chinook_db_unique_path();
  // Creates demo_dir() (and its "zevrindb" parent under $XDG_RUNTIME_DIR)
  // with mode 0700, or makes an existing one 0700; refuses a folder that is
  // a symbolic link, not a folder or not the user's own. The error text says
  // which folder and why.
  static std::expected<void, std::string> prepare_demo_dir();

 private:
  std::shared_ptr<const HostResolver> host_resolver_;

 public:
  // ---- Master key and unlock ----

  // Whether the master-key store holds a key, asked without a prompt; false
  // without a store.
  Result<bool> master_key_exists();
  // First launch: a new key into the master-key store, then the vault opened
  // with it (a missing secrets file opens empty). Makes no key while a
  // secrets file exists: that file was sealed with a key that is now
  // missing, and only putting that key back opens it, so the call fails with
  // kOrphanedSecretsFile. Nothing without a store, a vault and a path.
  Result<void> initialize_master_key();
  // Opens the vault with the stored key once the owner confirmed the prompt
  // showing `reason`. Serialised: a second call waits for the first and,
  // finding the vault open, asks nothing. Nothing without a store, a vault
  // and a path.
  Result<void> unlock(std::string reason);
  // Why the saved secrets could not be opened by the last unlock or key
  // set-up (a secrets file or keychain item that does not read), until one
  // succeeds; such failures answer SecretsUnreadable.
  std::optional<std::string> unlock_failure() const;
  // Copies the "shared" namespace's legacy keychain entries (saved-connection
  // passwords, vault configurations, AI API keys) from `legacy` (null: the
  // engine's legacy store) into the secret store. An entry the secret store
  // already holds is skipped unread, so a run repeated after errors never
  // reverts a newer value. Locked while the vault is locked; an empty report
  // without a secret store or a repository.
  Result<MigrationReport> migrate_legacy_keychain(std::shared_ptr<core::SecretStore> legacy);

  static constexpr std::string_view kOrphanedSecretsFile =
      "secrets file exists but no master key is stored — put the old master-key item back to open it, or use "
      "the factory reset to start over";

  // ---- Connection groups and query execution ----

  static constexpr std::size_t kConnectionGroupLimit = 16;

  ConnectionRegistry& connections() noexcept { return connections_; }
  const ConnectionRegistry& connections() const noexcept { return connections_; }

  // Opens a group with this session as its first member; returns the
  // member's connection identifier.
  std::string register_connection_group(std::string_view token);
  bool anchor_has_group(std::string_view token) const;
  // Adds the new session to the anchor's group (16 members at most) and
  // stores its workspace key: its conn_hash, or a fresh "inst_" key when a
  // member is already connected to the same target. A failure changes nothing.
  std::expected<std::string, core::ZevrinDbError> add_connection_to_group(std::string_view anchor_token,
                                                                         std::string_view new_token);
  // The conn_hash of every member of the anchor's group with an open session.
  std::unordered_set<std::string> group_conn_hashes(std::string_view anchor_token) const;
  // The token's group in the registry's order; members whose session has
  // ended are left out; empty without a group.
  std::vector<ConnectionSummary> list_group_connections(std::string_view token) const;
  // The session token of a connection of the caller's own group.
  std::expected<std::string, core::ZevrinDbError> resolve_connection(std::string_view caller_token,
                                                                     std::string_view connection_id) const;

  // Runs one statement of the session through the query pipeline, on the
  // session's pinned server session when the driver has them. Holds the
  // session's execution guard for reading throughout, then the pinned slot.
  Result<core::ExecutionResult> execute_query(std::string token, std::string statement);
  // Changes the session's query engine for one statement (its row limit,
  // result-size cap) before the pipeline runs.
  using QueryEngineAdjust = std::function<void(ops::query::QueryEngine&)>;
  // execute_query, with `adjust` (when set) applied to the session's query engine first.
  Result<core::ExecutionResult> execute_query_with(std::string token, std::string statement,
                                                   QueryEngineAdjust adjust);
  // With `slot.mutex` held: leaves a live pinned session in the slot, reusing
  // a clean live one, else cancelling and closing the old one and opening a
  // new one with the chosen schema applied. A failed open leaves it empty.
  static Result<void> ensure_pinned(std::shared_ptr<const core::DatabaseDriver> driver,
                                    std::shared_ptr<CurrentSchema> current_schema,
                                    std::shared_ptr<std::atomic<bool>> pin_dirty,
                                    std::shared_ptr<std::atomic<bool>> schema_pending, PinnedSessionSlot& slot);
  // The session's execution guard; the caller takes it for reading or writing.
  std::expected<std::shared_ptr<AsyncRwLock>, core::ZevrinDbError> database_execution_guard(
      std::string_view token) const;
  // One statement of the session while the caller holds the session's
  // execution guard for reading (`held`, checked to be this session's guard):
  // the handles looked up again, then on the pinned server session (its
  // slot held, `ensure_pinned`, marked for replacement when dropped half-way)
  // or on the driver when it has no sessions. Never takes the guard itself,
  // so a holder never queues behind a waiting writer.
  using SessionStatement = std::function<ops::query::QueryEngine::Outcome(std::shared_ptr<const core::DbSession>)>;
  Result<core::ExecutionResult> run_held(std::string token, const AsyncRwLock::ReadGuard& held,
                                         SessionStatement statement);
  // The runner through which the AI agent runs its statements on the
  // session (run_held). It refers to this engine, which must outlive it.
  std::shared_ptr<const ops::ai::AgentStatementRunner> agent_statement_runner(std::string token);
  // An agent configuration bound to the session: its database generation
  // (and the current value as the target), active flag, execution guard and
  // runner; the review-all and write-approval flags are fresh, for the
  // caller to replace with its panel's.
  std::expected<ops::ai::AgentConfig, core::ZevrinDbError> agent_config(std::string_view token);

  // The caller's identifiers without repeats (exact text), first occurrences in order.
  static std::vector<std::string> broadcast_targets(std::span<const std::string> connection_ids);
  // One target: resolved within the caller's group, then execute_query.
  boost::asio::awaitable<core::BroadcastQueryResult> broadcast_member(std::string caller_token,
                                                                      std::string connection_id,
                                                                      std::string statement);
  // Every target at once within the calling task; results in target order.
  boost::asio::awaitable<std::vector<core::BroadcastQueryResult>> broadcast_fan_out(std::string caller_token,
                                                                                    std::vector<std::string> targets,
                                                                                    std::string statement);
  static constexpr std::size_t kBroadcastMaxTargets = 20;
  // The statement on every distinct target of the request (at most 20), all
  // of one database kind. Both checks come before anything runs; a target
  // outside the caller's group is left out of the kind check and fails alone.
  Result<std::vector<core::BroadcastQueryResult>> broadcast_query(std::string caller_token,
                                                                  core::BroadcastQueryRequest request);

  // Test seam: registers a session without the connect path, for drivers no
  // factory makes (fakes that record or stall what runs on them).
  void insert_session_for_testing(std::string token, ActiveSession session) {
    sessions_.insert(std::move(token), std::move(session));
  }

 private:
  using PipelineRun = std::function<ops::query::QueryEngine::Outcome(const ops::query::QueryEngine&,
                                                                     std::shared_ptr<const core::DbSession>)>;
  // The steps every statement of a session shares: the execution guard held
  // for reading with the handles looked up again, the user's query engine
  // (adjusted), the pinned slot, and the dirty mark when the run is dropped.
  Result<core::ExecutionResult> run_on_session(std::string token, QueryEngineAdjust adjust, PipelineRun run);

  ConnectionRegistry connections_;

 public:
  // ---- End of connection groups and query execution ----

  // ---- Query routes support ----

  static constexpr std::chrono::seconds kSetSchemaStatementLimit{5};

  // Runs a statement that the danger check held back, once the user
  // confirmed it: the token is spent first, whatever follows; then the
  // statement runs as execute_query runs it (execution guard for reading,
  // pinned server session), without the danger check.
  Result<core::ExecutionResult> execute_query_confirmed(std::string token, std::string statement,
                                                        std::string confirmation_token);
  // Records the session's current schema once the driver accepts it, and
  // makes it current on the pinned server session without waiting for a
  // statement that holds it: at once when the session is idle, else (busy,
  // failed or past `statement_limit`) before the next statement.
  Result<void> set_schema(std::string token, std::string schema,
                          std::chrono::nanoseconds statement_limit = kSetSchemaStatementLimit);
  // The server's databases. Holds the execution guard for reading while the
  // driver lists them, so a switch or disconnect of the session waits.
  Result<std::vector<std::string>> list_databases(std::string token);
  // Row access over the session's driver. Its writes are refused where the
  // session's statements are refused them: under the read-only rail, or on
  // a driver opened read-only.
  std::expected<ops::data::DataManager, core::ZevrinDbError> data_manager(std::string_view token) const;
  // Table export over the session's shared driver: one lookup, no lock held,
  // the session's idle clock untouched.
  std::expected<ops::data::ExportEngine, core::ZevrinDbError> export_engine(std::string_view token) const;
  // Imports over the session's shared driver, refused where the data
  // manager refuses row writes.
  std::expected<ops::data::ImportEngine, core::ZevrinDbError> import_engine(std::string_view token) const;
  // Catalogue reads over the session's shared driver: one lookup, no lock
  // held, the session's idle clock untouched.
  std::expected<ops::schema::SchemaExplorer, core::ZevrinDbError> schema_explorer(std::string_view token) const;
  // The schema's graph. Holds the execution guard for reading while it is
  // built, so a switch or disconnect of the session waits and the graph is
  // of the database the build started on.
  Result<ops::schema::GraphData> build_graph(std::string token, std::string schema,
                                             std::optional<std::uint64_t> limit);
  // The performance monitor over the session's driver. Leaves the session's
  // idle clock alone: watching a server is not using the session.
  std::expected<perf::PerformanceManager, core::ZevrinDbError> performance_manager(std::string_view token) const;
  // Test seam: confirmations are issued and checked on this clock from now
  // on; tokens issued before are forgotten.
  void set_confirmation_clock_for_testing(ops::query::PendingConfirmations::Clock clock) {
    pending_confirmations_ = std::make_shared<ops::query::PendingConfirmations>(std::move(clock));
  }

  // ---- End of query routes support ----

  // ---- Session routes support ----

  // The session manager's record of the token (the lookup restarts its idle
  // time), without its `_credentials` member.
  Result<core::json::JsonValue> session_info(std::string token);
  // What the front-end shows of a connected session, keys in this order:
  // connected, database_type, host, database, schemas, metadata, aad_upn,
  // oracle_driver_mode, connection_id. SessionNotFound for a session with no
  // database connection (an app session).
  Result<core::json::JsonValue> session_summary(std::string token);
  // A browser session without a database connection ({"kind": "app"}) and
  // its audit entry; Locked while the secrets vault is locked.
  Result<std::string> create_app_session();
  struct DisconnectedConnection {
    bool closed_own = false;                // the caller's own connection was closed
    std::optional<std::string> next_token;  // then: a remaining member of its group
  };
  // Closes a connection of the caller's group, the caller's own included.
  Result<DisconnectedConnection> disconnect_connection(std::string caller_token, std::string connection_id);
  // Writes a fresh demo database at `path` inside the private demo folder
  // (prepared first): an older file there and its journal companions are
  // removed, the new file is created without following a link. One seeding
  // at a time. Returns the path.
  Result<std::filesystem::path> seed_demo_chinook_db(std::filesystem::path path);
  // A SQLite connection to the demo file: its path as the host, nothing else.
  static core::ConnectionInfo demo_connection_info(const std::filesystem::path& path);
  // Whether a live session other than `except_token` has that SQLite file open.
  bool sqlite_file_in_use(const std::filesystem::path& path, std::string_view except_token) const;

  // ---- End of session routes support ----

  // ---- Lock ----

  // Locks the local secrets vault (nothing without one; an already locked
  // vault is left as it is). MCP may first keep, within 2 s, the passwords
  // it serves while locked. Closes no session, writes nothing to storage,
  // never fails; the vault ends locked on every path, also when the
  // operation is abandoned.
  boost::asio::awaitable<void> lock();

  // ---- MCP state ----
  // The policy and the paired clients live in the pairing manager; the stored
  // copy is the "shared" profile, loaded once (hydration) and written from
  // the manager only. While it cannot be loaded every MCP operation fails
  // with McpStateUnavailable and nothing grants access.

  bool mcp_runtime_enabled() const noexcept { return mcp_available_; }
  auth::McpPairingManager& mcp_pairing() noexcept { return mcp_pairing_; }
  const auth::McpPairingManager& mcp_pairing() const noexcept { return mcp_pairing_; }
  const std::shared_ptr<auth::McpActivityStore>& mcp_activity_store() const noexcept { return mcp_activity_; }

  // One load at a time; a failed load is retried by the next caller.
  Result<void> mcp_hydrate();
  bool mcp_is_hydrated() const noexcept { return mcp_hydrated_.load(); }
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
  bool mcp_registry_pending() const noexcept { return mcp_registry_pending_.load(); }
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
  bool mcp_credentials_kept() const noexcept { return mcp_credentials_kept_.load(); }
  // The ids whose passwords are kept; the values never leave the engine.
  std::vector<std::string> mcp_kept_credential_ids() const;
  // Locked (audited as "<path> called while ZevrinDB was locked") while blocked.
  Result<void> mcp_ensure_unlocked_for_tool(std::string client_id, std::string path);

  // ---- MCP database sessions ----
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
  std::optional<McpSessionEntry> mcp_session_entry(std::string_view client_id) const {
    return mcp_sessions_.get(client_id);
  }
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

  // A coroutine mutex per text key, made on first use and kept.
  std::shared_ptr<AsyncMutex> key_lock(std::string_view key);

 private:
  // Removes the client's entry and disconnects its session, if it had one.
  boost::asio::awaitable<void> mcp_close_session(std::string client_id);
  // connect_saved_for_mcp, with a refusal for want of a kept password audited.
  Result<std::string> mcp_open_for(std::string client_id, std::string connection_id);

 public:

 private:
  // With mcp_settings_write_ held.
  Result<void> mcp_store_settings(core::McpSettings settings);

 private:
  std::expected<ActiveSession, core::ZevrinDbError> find_session(std::string_view token) const;

  std::shared_ptr<StorageRepository> storage_repo_;
  std::shared_ptr<core::SecretStore> secret_store_;
  std::shared_ptr<VaultSeam> vaults_;
  // Drops the namespace slots no live session uses any more.
  void drop_unused_ai_registry_slots();

  mutable std::shared_mutex ai_registry_lock_;
  AIRegistry ai_registry_;
  // Under ai_registry_lock_; used only with ai_registry_per_namespace_.
  std::unordered_map<std::string, AIRegistry> ai_registries_by_namespace_;
  bool ai_registry_per_namespace_;

  drivers::DriverRegistry registry_;
  std::shared_ptr<auth::SessionManager> session_manager_;
  std::uint64_t session_ttl_secs_;
  std::shared_ptr<core::AuditLog> audit_;
  ops::query::QueryLimits query_limits_;
  ShardedMap<ActiveSession> sessions_;
  ShardedMap<SessionSecrets> session_secrets_;
  std::shared_ptr<ops::query::PendingConfirmations> pending_confirmations_;
  std::shared_ptr<core::SecretStore> legacy_secret_store_;
  std::shared_ptr<core::MasterKeyStore> master_key_store_;
  std::optional<core::LockableVault> lockable_vault_;
  mutable AsyncMutex unlock_mutex_;
  mutable std::mutex unlock_failure_mutex_;
  std::optional<std::string> unlock_failure_;
  core::ZevrinDbError record_unlock_failure(std::string reason);
  std::optional<std::filesystem::path> secrets_vault_path_;
  std::vector<std::filesystem::path> factory_reset_extra_paths_;
  bool mcp_available_;
  // Ages MCP pairings and tokens and times the last tool call.
  std::shared_ptr<const core::Clock> mcp_clock_;
  std::shared_ptr<const core::Clock> clock_;
  auth::McpPairingManager mcp_pairing_;
  std::shared_ptr<auth::McpActivityStore> mcp_activity_;
  AsyncMutex mcp_hydration_permit_;
  std::atomic<bool> mcp_hydrated_{false};
  AsyncMutex mcp_settings_write_;
  std::atomic<bool> mcp_registry_pending_{false};
  ShardedMap<core::SecretString> mcp_kept_credentials_;
  std::atomic<bool> mcp_credentials_kept_{false};
  mutable std::mutex mcp_tool_activity_mutex_;
  std::optional<core::Clock::SteadyTime> mcp_last_tool_activity_;
  ShardedMap<McpSessionEntry> mcp_sessions_;
  ShardedMap<std::shared_ptr<AsyncMutex>> key_locks_;
  // Shared with every push.
  std::shared_ptr<storage::vault_storage::StorageSyncProgress> storage_sync_progress_;
};

// The only way to make the engine. Every input is optional; each setter
// replaces its field and returns the builder, so calls chain.
class ZevrinDbBuilder {
 public:
  ZevrinDbBuilder() = default;

  ZevrinDbBuilder registry(drivers::DriverRegistry registry) &&;
  ZevrinDbBuilder audit(std::shared_ptr<core::AuditLog> audit) &&;
  ZevrinDbBuilder auth_config(auth::AuthConfig config) &&;
  ZevrinDbBuilder ai_registry(ZevrinDb::AIRegistry registry) &&;
  // Set by the server start-up in server mode only.
  ZevrinDbBuilder ai_registry_per_namespace(bool on) &&;
  ZevrinDbBuilder storage(std::shared_ptr<core::StorageBackend> backend) &&;
  ZevrinDbBuilder secret_store(std::shared_ptr<core::SecretStore> store) &&;
  ZevrinDbBuilder lockable_vault(core::LockableVault vault) &&;
  ZevrinDbBuilder master_key_store(std::shared_ptr<core::MasterKeyStore> store) &&;
  ZevrinDbBuilder secrets_vault_path(std::filesystem::path path) &&;
  ZevrinDbBuilder legacy_secret_store(std::shared_ptr<core::SecretStore> store) &&;
  // Appends one path per call.
  ZevrinDbBuilder factory_reset_extra_path(std::filesystem::path path) &&;
  ZevrinDbBuilder vaults(std::shared_ptr<VaultSeam> vaults) &&;
  // Set by the server start-up from its configuration.
  ZevrinDbBuilder session_idle_timeout_secs(std::uint64_t seconds) &&;
  ZevrinDbBuilder mcp_available(bool available) &&;
  ZevrinDbBuilder mcp_activity_store(std::shared_ptr<auth::McpActivityStore> store) &&;
  ZevrinDbBuilder mcp_pairing_lifetimes(McpPairingLifetimes lifetimes) &&;
  // Left unset by start-up: an in-memory store with the idle time-out.
  ZevrinDbBuilder session_store(std::shared_ptr<auth::InMemorySessionStore> store) &&;
  // Left unset by start-up: the repository's own interval.
  ZevrinDbBuilder flush_interval_secs(std::uint64_t seconds) &&;

  // Starts the session manager's sweep and, with a storage back end, the
  // repository's flush task on `executor`; never fails.
  std::unique_ptr<ZevrinDb> build(boost::asio::any_io_executor executor) &&;

 private:
  drivers::DriverRegistry registry_;
  std::shared_ptr<core::AuditLog> audit_;
  std::optional<auth::AuthConfig> auth_config_;
  ZevrinDb::AIRegistry ai_registry_;
  bool ai_registry_per_namespace_ = false;
  std::shared_ptr<core::StorageBackend> storage_;
  std::shared_ptr<core::SecretStore> secret_store_;
  std::optional<core::LockableVault> lockable_vault_;
  std::shared_ptr<core::MasterKeyStore> master_key_store_;
  std::optional<std::filesystem::path> secrets_vault_path_;
  std::shared_ptr<core::SecretStore> legacy_secret_store_;
  std::vector<std::filesystem::path> factory_reset_extra_paths_;
  std::shared_ptr<VaultSeam> vaults_;
  std::uint64_t session_idle_timeout_secs_ = 120;
  bool mcp_available_ = false;
  std::shared_ptr<auth::McpActivityStore> mcp_activity_;
  McpPairingLifetimes mcp_pairing_lifetimes_;
  std::shared_ptr<auth::InMemorySessionStore> session_store_;
  std::optional<std::uint64_t> flush_interval_secs_;
};

}  // namespace zevrindb::sdk
