#pragma once

// How the engine is made: the resolved Parts of its constructor and the
// builder that fills them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "zevrindb/auth/auth_mode.hpp"
#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/core/traits/master_key_store.hpp"
#include "zevrindb/core/traits/secret_store.hpp"
#include "zevrindb/core/traits/storage.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/ops/query/query_limits.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/vault_seam.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::auth {
class InMemorySessionStore;
class McpActivityStore;
}  // namespace zevrindb::auth

namespace zevrindb::sdk {

// An audit log that accepts every entry and keeps none: the audit log of an
// engine built without one.
class NoopAuditLog final : public core::AuditLog {
 public:
  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> log(core::AuditEntry entry) override;
};

// How long MCP pairing requests, challenges and idle bearer tokens live, and
// the clock that ages them.
struct McpPairingLifetimes {
  std::uint64_t pairing_ttl_secs = 120;
  std::uint64_t challenge_ttl_secs = 60;
  std::uint64_t token_idle_ttl_secs = 900;
  std::shared_ptr<const core::Clock> clock = core::system_clock();
};

struct ZevrinDb::Parts {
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
  // The limits every query engine starts from; the defaults of QueryLimits unless set.
  ZevrinDbBuilder query_limits(ops::query::QueryLimits limits) &&;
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
  ops::query::QueryLimits query_limits_;
  std::shared_ptr<auth::McpActivityStore> mcp_activity_;
  McpPairingLifetimes mcp_pairing_lifetimes_;
  std::shared_ptr<auth::InMemorySessionStore> session_store_;
  std::optional<std::uint64_t> flush_interval_secs_;
};

}  // namespace zevrindb::sdk