/*
 * Builds a database engine from its Parts and hands out what it owns. Construction makes the
 * shared state first, then one object holding the services, each of which refers to both the
 * engine and that state. The accessors return references into one or the other, so those
 * references must not be used after the engine is gone. The service_of specializations turn a
 * service type into the matching accessor call, and the short service methods at the end work
 * directly on the same shared state.
 */
#include <mutex>
#include <utility>

#include "lib/engine_state.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/app_reset.hpp"
#include "zevrindb/sdk/attached_vaults.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/demo_database.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/engine_stores.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/storage_vault_sync.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/url_sign_in.hpp"
#include "zevrindb/sdk/vault.hpp"
#include "zevrindb/storage/vault_storage/sync.hpp"

namespace zevrindb::sdk {

namespace detail {

// Members are initialized in the order EngineState declares them, not the order written here, so
// mcp_clock must stay declared ahead of mcp_pairing, which receives it. Absent vaults, audit log
// or clocks are replaced by defaults. Other pointers, such as storage_repo, are stored as given
// and can be null, which is why factory_reset tests them before use.
EngineState::EngineState(ZevrinDb::Parts parts)
    : storage_repo(std::move(parts.storage_repo)),
      secret_store(std::move(parts.secret_store)),
      vaults(parts.vaults ? std::move(parts.vaults) : std::make_shared<VaultRegistry>()),
      ai_registry(std::move(parts.ai_registry)),
      ai_registry_per_namespace(parts.ai_registry_per_namespace),
      registry(std::move(parts.registry)),
      session_manager(std::move(parts.session_manager)),
      session_ttl_secs(parts.session_ttl_secs),
      audit(parts.audit ? std::move(parts.audit) : std::make_shared<NoopAuditLog>()),
      query_limits(parts.query_limits),
      pending_confirmations(std::make_shared<ops::query::PendingConfirmations>()),
      legacy_secret_store(std::move(parts.legacy_secret_store)),
      master_key_store(std::move(parts.master_key_store)),
      lockable_vault(std::move(parts.lockable_vault)),
      secrets_vault_path(std::move(parts.secrets_vault_path)),
      factory_reset_extra_paths(std::move(parts.factory_reset_extra_paths)),
      mcp_available(parts.mcp_available),
      mcp_clock(parts.mcp_pairing.clock ? parts.mcp_pairing.clock : core::system_clock()),
      clock(parts.clock ? std::move(parts.clock) : core::system_clock()),
      mcp_pairing(parts.mcp_pairing.pairing_ttl_secs, parts.mcp_pairing.challenge_ttl_secs,
                  parts.mcp_pairing.token_idle_ttl_secs, mcp_clock),
      mcp_activity(std::move(parts.mcp_activity)),
      storage_sync_progress(std::make_shared<storage::vault_storage::StorageSyncProgress>()) {}

// Returns the session by value: assigning to a field of the result does not update the entry in
// the map. An unknown token becomes a SessionNotFound error.
std::expected<ActiveSession, core::ZevrinDbError> EngineState::find_session(std::string_view token) const {
  if (auto session = sessions.get(token)) return std::move(*session);
  return std::unexpected(core::errors::SessionNotFound{});
}

// The services in the order the old single engine declared its areas; each
// holds only references, so their order has no bearing on teardown.
struct EngineServices {
  // Runs while the engine's constructor is still producing services_. A service constructor may
  // therefore keep db and s, but must not reach for another service through db, because the
  // accessors would go through a pointer that is not set yet.
  EngineServices(ZevrinDb& db, EngineState& s)
      : ai(db, s),
        saved_connections(db, s),
        attached_vaults(db, s),
        storage_vault(db, s),
        app_reset(db, s),
        connector(db, s),
        demo(db, s),
        teardown(db, s),
        session_services(db, s),
        url_sign_in(db, s),
        master_key(db, s),
        connection_groups(db, s),
        query_execution(db, s),
        mcp(db, s),
        mcp_sessions(db, s) {}

  // The services are held by value, so their full headers are needed here. Adding one takes a
  // field, an initializer, a pair of accessors and a service_of specialization.
  AiService ai;
  SavedConnections saved_connections;
  AttachedVaults attached_vaults;
  StorageVaultSync storage_vault;
  AppReset app_reset;
  Connector connector;
  DemoDatabase demo;
  Teardown teardown;
  SessionServices session_services;
  UrlSignIn url_sign_in;
  MasterKey master_key;
  ConnectionGroups connection_groups;
  QueryExecution query_execution;
  McpState mcp;
  McpSessions mcp_sessions;
};

}  // namespace detail

// The services are given *state_, so the class must declare state_ before services_. They also
// keep a reference to this engine, which therefore has to stay at one address for as long as they
// live.
ZevrinDb::ZevrinDb(Parts parts)
    : state_(std::make_unique<detail::EngineState>(std::move(parts))),
      services_(std::make_unique<detail::EngineServices>(*this, *state_)) {}

// The services go before the state they refer to.
ZevrinDb::~ZevrinDb() { services_.reset(); }

// The const and non-const accessors reach the same object. A const unique_ptr does not make what
// it points to const, so it is the return type of the const overload that keeps callers from
// modifying the service.
AiService& ZevrinDb::ai() noexcept { return services_->ai; }
const AiService& ZevrinDb::ai() const noexcept { return services_->ai; }
SavedConnections& ZevrinDb::saved_connections() noexcept { return services_->saved_connections; }
const SavedConnections& ZevrinDb::saved_connections() const noexcept { return services_->saved_connections; }
AttachedVaults& ZevrinDb::attached_vaults() noexcept { return services_->attached_vaults; }
const AttachedVaults& ZevrinDb::attached_vaults() const noexcept { return services_->attached_vaults; }
StorageVaultSync& ZevrinDb::storage_vault() noexcept { return services_->storage_vault; }
const StorageVaultSync& ZevrinDb::storage_vault() const noexcept { return services_->storage_vault; }
AppReset& ZevrinDb::app_reset() noexcept { return services_->app_reset; }
const AppReset& ZevrinDb::app_reset() const noexcept { return services_->app_reset; }
Connector& ZevrinDb::connector() noexcept { return services_->connector; }
const Connector& ZevrinDb::connector() const noexcept { return services_->connector; }
DemoDatabase& ZevrinDb::demo() noexcept { return services_->demo; }
const DemoDatabase& ZevrinDb::demo() const noexcept { return services_->demo; }
Teardown& ZevrinDb::teardown() noexcept { return services_->teardown; }
const Teardown& ZevrinDb::teardown() const noexcept { return services_->teardown; }
SessionServices& ZevrinDb::session_services() noexcept { return services_->session_services; }
const SessionServices& ZevrinDb::session_services() const noexcept { return services_->session_services; }
UrlSignIn& ZevrinDb::url_sign_in() noexcept { return services_->url_sign_in; }
const UrlSignIn& ZevrinDb::url_sign_in() const noexcept { return services_->url_sign_in; }
MasterKey& ZevrinDb::master_key() noexcept { return services_->master_key; }
const MasterKey& ZevrinDb::master_key() const noexcept { return services_->master_key; }
ConnectionGroups& ZevrinDb::connection_groups() noexcept { return services_->connection_groups; }
const ConnectionGroups& ZevrinDb::connection_groups() const noexcept { return services_->connection_groups; }
QueryExecution& ZevrinDb::query_execution() noexcept { return services_->query_execution; }
const QueryExecution& ZevrinDb::query_execution() const noexcept { return services_->query_execution; }
McpState& ZevrinDb::mcp() noexcept { return services_->mcp; }
const McpState& ZevrinDb::mcp() const noexcept { return services_->mcp; }
McpSessions& ZevrinDb::mcp_sessions() noexcept { return services_->mcp_sessions; }
const McpSessions& ZevrinDb::mcp_sessions() const noexcept { return services_->mcp_sessions; }

// Lets generic code pick a service by type alone: service_of<AiService>(engine) yields the same
// object as engine.ai(). The specializations below follow the same pattern.
template <>
AiService& service_of<AiService>(ZevrinDb& engine) noexcept {
  return engine.ai();
}
template <>
SavedConnections& service_of<SavedConnections>(ZevrinDb& engine) noexcept {
  return engine.saved_connections();
}
template <>
AttachedVaults& service_of<AttachedVaults>(ZevrinDb& engine) noexcept {
  return engine.attached_vaults();
}
template <>
StorageVaultSync& service_of<StorageVaultSync>(ZevrinDb& engine) noexcept {
  return engine.storage_vault();
}
template <>
AppReset& service_of<AppReset>(ZevrinDb& engine) noexcept {
  return engine.app_reset();
}
template <>
Connector& service_of<Connector>(ZevrinDb& engine) noexcept {
  return engine.connector();
}
template <>
DemoDatabase& service_of<DemoDatabase>(ZevrinDb& engine) noexcept {
  return engine.demo();
}
template <>
Teardown& service_of<Teardown>(ZevrinDb& engine) noexcept {
  return engine.teardown();
}
template <>
SessionServices& service_of<SessionServices>(ZevrinDb& engine) noexcept {
  return engine.session_services();
}
template <>
UrlSignIn& service_of<UrlSignIn>(ZevrinDb& engine) noexcept {
  return engine.url_sign_in();
}
template <>
MasterKey& service_of<MasterKey>(ZevrinDb& engine) noexcept {
  return engine.master_key();
}
template <>
ConnectionGroups& service_of<ConnectionGroups>(ZevrinDb& engine) noexcept {
  return engine.connection_groups();
}
template <>
QueryExecution& service_of<QueryExecution>(ZevrinDb& engine) noexcept {
  return engine.query_execution();
}
template <>
McpState& service_of<McpState>(ZevrinDb& engine) noexcept {
  return engine.mcp();
}
template <>
McpSessions& service_of<McpSessions>(ZevrinDb& engine) noexcept {
  return engine.mcp_sessions();
}

const drivers::DriverRegistry& ZevrinDb::registry() const noexcept { return state_->registry; }
// This is a reference to the pointer held in the state, so taking it does not add an owner. Copy
// the shared_ptr if the object has to outlive the engine.
const std::shared_ptr<auth::SessionManager>& ZevrinDb::session_manager() const noexcept {
  return state_->session_manager;
}
std::uint64_t ZevrinDb::session_ttl_secs() const noexcept { return state_->session_ttl_secs; }
const std::shared_ptr<core::AuditLog>& ZevrinDb::audit() const noexcept { return state_->audit; }
const ops::query::QueryLimits& ZevrinDb::query_limits() const noexcept { return state_->query_limits; }
// The pointer behind this reference can be replaced by set_confirmation_clock_for_testing. A
// caller that keeps the reference sees the new object, while one that copied the pointer stays
// with the old one.
const std::shared_ptr<ops::query::PendingConfirmations>& ZevrinDb::pending_confirmations() const noexcept {
  return state_->pending_confirmations;
}
// Gives access to the live map, not a snapshot, so a token found in one call may be gone by the
// next.
const ShardedMap<ActiveSession>& ZevrinDb::sessions() const noexcept { return state_->sessions; }
const ShardedMap<SessionSecrets>& ZevrinDb::session_secrets() const noexcept { return state_->session_secrets; }
const std::shared_ptr<core::SecretStore>& ZevrinDb::legacy_secret_store() const noexcept {
  return state_->legacy_secret_store;
}
const std::shared_ptr<core::MasterKeyStore>& ZevrinDb::master_key_store() const noexcept {
  return state_->master_key_store;
}
const std::optional<core::LockableVault>& ZevrinDb::lockable_vault() const noexcept { return state_->lockable_vault; }
// A const engine still hands out a mutex that can be locked, since locking has to change it.
AsyncMutex& ZevrinDb::unlock_mutex() const noexcept { return state_->unlock_mutex; }
const std::optional<std::filesystem::path>& ZevrinDb::secrets_vault_path() const noexcept {
  return state_->secrets_vault_path;
}
const std::vector<std::filesystem::path>& ZevrinDb::factory_reset_extra_paths() const noexcept {
  return state_->factory_reset_extra_paths;
}
bool ZevrinDb::mcp_available() const noexcept { return state_->mcp_available; }
const std::shared_ptr<StorageRepository>& ZevrinDb::storage_repo() const noexcept { return state_->storage_repo; }
const std::shared_ptr<core::SecretStore>& ZevrinDb::secret_store() const noexcept { return state_->secret_store; }
// The dereference needs no check after construction, because the constructor puts a VaultRegistry
// in place when Parts brings none.
VaultSeam& ZevrinDb::vaults() const noexcept { return *state_->vaults; }

const std::shared_ptr<StorageRepository>& storage_repo_of(const ZevrinDb& engine) noexcept {
  return engine.storage_repo();
}
const std::shared_ptr<core::SecretStore>& secret_store_of(const ZevrinDb& engine) noexcept {
  return engine.secret_store();
}

// Returns the mutex shared by all callers that name the same key, creating it on first use. The
// plain lookup serves keys already known without taking exclusive access. The result is only a
// handle: the caller still has to lock it. This method removes no entries, so the map grows with
// the number of distinct keys.
std::shared_ptr<AsyncMutex> ZevrinDb::key_lock(std::string_view key) {
  if (auto found = state_->key_locks.get(key)) return *found;
  // Two callers can both miss in the lookup above, so the key is tried again under exclusive
  // access. The first one inserts and creates the mutex; the second finds inserted false and gets
  // that same mutex. Creating it unconditionally would give them different mutexes and no mutual
  // exclusion.
  return state_->key_locks.exclusive(key, [&](auto& map) {
    auto [slot, inserted] = map.try_emplace(std::string(key), nullptr);
    if (inserted) slot->second = std::make_shared<AsyncMutex>();
    return slot->second;
  });
}

// Fills only the sessions map. No session_secrets entry is made, so a session added this way
// cannot lend an Entra token.
void ZevrinDb::insert_session_for_testing(std::string token, ActiveSession session) {
  state_->sessions.insert(std::move(token), std::move(session));
}

bool AiService::ai_registry_per_namespace() const noexcept { return s_.ai_registry_per_namespace; }
// A plain assignment without a lock, so it must not run while another thread may be reading the
// resolver.
void Connector::set_host_resolver(std::shared_ptr<const HostResolver> resolver) {
  s_.host_resolver = std::move(resolver);
}
void Connector::set_test_connection_limits_for_testing(Connector::TestConnectionLimits limits) noexcept {
  s_.test_connection_limits = limits;
}
void Teardown::set_switch_limits(Teardown::SwitchLimits limits) noexcept { s_.switch_limits = limits; }
ConnectionRegistry& ConnectionGroups::connections() noexcept { return s_.connections; }
const ConnectionRegistry& ConnectionGroups::connections() const noexcept { return s_.connections; }
// Puts a new store in place of the current one instead of changing its clock, so confirmations
// waiting in the old store are not carried over. Call it before any are created.
void QueryExecution::set_confirmation_clock_for_testing(ops::query::PendingConfirmations::Clock clock) {
  s_.pending_confirmations = std::make_shared<ops::query::PendingConfirmations>(std::move(clock));
}
bool McpState::mcp_runtime_enabled() const noexcept { return s_.mcp_available; }
auth::McpPairingManager& McpState::mcp_pairing() noexcept { return s_.mcp_pairing; }
const auth::McpPairingManager& McpState::mcp_pairing() const noexcept { return s_.mcp_pairing; }
const std::shared_ptr<auth::McpActivityStore>& McpState::mcp_activity_store() const noexcept { return s_.mcp_activity; }
// Each of these three flags is loaded on its own. Reading them one after another does not give a
// consistent picture of a single moment.
bool McpState::mcp_is_hydrated() const noexcept { return s_.mcp_hydrated.load(); }
bool McpState::mcp_registry_pending() const noexcept { return s_.mcp_registry_pending.load(); }
bool McpState::mcp_credentials_kept() const noexcept { return s_.mcp_credentials_kept.load(); }
// The caller gets a copy of the entry, or an empty optional when the client has none.
std::optional<McpSessionEntry> McpSessions::mcp_session_entry(std::string_view client_id) const {
  return s_.mcp_sessions.get(client_id);
}

}  // namespace zevrindb::sdk
