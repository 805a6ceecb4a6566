#include <memory>
#include <utility>

#include "lib/connection_groups/identifiers.hpp"
#include "lib/teardown/ephemeral_owner.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/auth/store.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {
namespace logging = core::logging;
constexpr std::string_view kBuilderTarget = "zevrindb_sdk::builder";
}  // namespace

ZevrinDbBuilder ZevrinDb::builder() { return ZevrinDbBuilder(); }

ZevrinDbBuilder ZevrinDbBuilder::registry(drivers::DriverRegistry registry) && {
  registry_ = std::move(registry);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::audit(std::shared_ptr<core::AuditLog> audit) && {
  audit_ = std::move(audit);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::auth_config(auth::AuthConfig config) && {
  auth_config_ = std::move(config);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::ai_registry(ZevrinDb::AIRegistry registry) && {
  ai_registry_ = std::move(registry);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::ai_registry_per_namespace(bool on) && {
  ai_registry_per_namespace_ = on;
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::storage(std::shared_ptr<core::StorageBackend> backend) && {
  storage_ = std::move(backend);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::secret_store(std::shared_ptr<core::SecretStore> store) && {
  secret_store_ = std::move(store);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::lockable_vault(core::LockableVault vault) && {
  lockable_vault_ = std::move(vault);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::master_key_store(std::shared_ptr<core::MasterKeyStore> store) && {
  master_key_store_ = std::move(store);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::secrets_vault_path(std::filesystem::path path) && {
  secrets_vault_path_ = std::move(path);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::legacy_secret_store(std::shared_ptr<core::SecretStore> store) && {
  legacy_secret_store_ = std::move(store);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::factory_reset_extra_path(std::filesystem::path path) && {
  factory_reset_extra_paths_.push_back(std::move(path));
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::vaults(std::shared_ptr<VaultSeam> vaults) && {
  vaults_ = std::move(vaults);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::session_idle_timeout_secs(std::uint64_t seconds) && {
  session_idle_timeout_secs_ = seconds;
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::mcp_available(bool available) && {
  mcp_available_ = available;
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::query_limits(ops::query::QueryLimits limits) && {
  query_limits_ = limits;
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::mcp_activity_store(std::shared_ptr<auth::McpActivityStore> store) && {
  mcp_activity_ = std::move(store);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::mcp_pairing_lifetimes(McpPairingLifetimes lifetimes) && {
  mcp_pairing_lifetimes_ = std::move(lifetimes);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::session_store(std::shared_ptr<auth::InMemorySessionStore> store) && {
  session_store_ = std::move(store);
  return std::move(*this);
}
ZevrinDbBuilder ZevrinDbBuilder::flush_interval_secs(std::uint64_t seconds) && {
  flush_interval_secs_ = seconds;
  return std::move(*this);
}

std::unique_ptr<ZevrinDb> ZevrinDbBuilder::build(boost::asio::any_io_executor executor) && {
  auto store = session_store_ ? std::move(session_store_)
                              : auth::InMemorySessionStore::with_default_ttl(session_idle_timeout_secs_);
  auth::AuthConfig config = auth_config_ ? std::move(*auth_config_) : auth::AuthConfig{};
  auto session_manager = std::make_shared<auth::SessionManager>(executor, std::move(store), std::move(config));

  std::shared_ptr<StorageRepository> repository;
  if (storage_) {
    // Marks the ephemeral entries this engine writes, for the sweeps of other
    // programs that share the back end.
    auto owned =
        std::make_shared<teardown::OwnedEphemeralStorage>(std::move(storage_), connection_groups::simple_uuid_v4());
    repository = std::make_shared<StorageRepository>(std::move(owned));
    if (flush_interval_secs_) repository->set_flush_interval_secs(*flush_interval_secs_);
    StorageRepository::start_flush_task(repository, executor);
    logging::info(kBuilderTarget, "Storage repository initialized with background flush",
                  {logging::field("backend", repository->backend_name())});
  }

  ZevrinDb::Parts parts{std::move(repository), std::move(secret_store_), std::move(vaults_), std::move(ai_registry_)};
  parts.registry = std::move(registry_);
  parts.session_manager = std::move(session_manager);
  parts.audit = std::move(audit_);
  parts.session_ttl_secs = session_idle_timeout_secs_;
  parts.lockable_vault = std::move(lockable_vault_);
  parts.master_key_store = std::move(master_key_store_);
  parts.secrets_vault_path = std::move(secrets_vault_path_);
  parts.legacy_secret_store = std::move(legacy_secret_store_);
  parts.factory_reset_extra_paths = std::move(factory_reset_extra_paths_);
  parts.mcp_available = mcp_available_;
  parts.query_limits = query_limits_;
  parts.mcp_activity = std::move(mcp_activity_);
  parts.mcp_pairing = std::move(mcp_pairing_lifetimes_);
  parts.ai_registry_per_namespace = ai_registry_per_namespace_;
  return std::make_unique<ZevrinDb>(std::move(parts));
}

}  // namespace zevrindb::sdk
