#include <mutex>

#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/vault.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

ZevrinDb::ZevrinDb(Parts parts)
    : storage_repo_(std::move(parts.storage_repo)),
      secret_store_(std::move(parts.secret_store)),
      vaults_(parts.vaults ? std::move(parts.vaults) : std::make_shared<VaultRegistry>()),
      ai_registry_(std::move(parts.ai_registry)),
      registry_(std::move(parts.registry)),
      session_manager_(std::move(parts.session_manager)),
      session_ttl_secs_(parts.session_ttl_secs),
      audit_(parts.audit ? std::move(parts.audit) : std::make_shared<NoopAuditLog>()),
      query_limits_(parts.query_limits),
      pending_confirmations_(std::make_shared<ops::query::PendingConfirmations>()),
      legacy_secret_store_(std::move(parts.legacy_secret_store)),
      master_key_store_(std::move(parts.master_key_store)),
      lockable_vault_(std::move(parts.lockable_vault)),
      secrets_vault_path_(std::move(parts.secrets_vault_path)),
      factory_reset_extra_paths_(std::move(parts.factory_reset_extra_paths)),
      mcp_available_(parts.mcp_available),
      mcp_pairing_(parts.mcp_pairing.pairing_ttl_secs, parts.mcp_pairing.challenge_ttl_secs,
                   parts.mcp_pairing.token_idle_ttl_secs,
                   parts.mcp_pairing.clock ? parts.mcp_pairing.clock : auth::system_idle_clock()),
      mcp_activity_(std::move(parts.mcp_activity)) {}

ZevrinDb::~ZevrinDb() = default;

ZevrinDb::AIRegistry ZevrinDb::ai_registry() const {
  std::shared_lock lock(ai_registry_lock_);
  return ai_registry_;
}

void ZevrinDb::set_ai_registry(AIRegistry registry) {
  AIRegistry old;  // released after the lock
  std::unique_lock lock(ai_registry_lock_);
  old = std::exchange(ai_registry_, std::move(registry));
  lock.unlock();
}

bool ZevrinDb::has_biometric() const { return master_key_store_ && master_key_store_->has_biometric(); }

bool ZevrinDb::is_locked() const { return lockable_vault_ && lockable_vault_->is_locked(); }

std::vector<core::DatabaseType> ZevrinDb::supported_databases() const { return registry_.supported_types(); }

std::expected<ActiveSession, core::ZevrinDbError> ZevrinDb::find_session(std::string_view token) const {
  if (auto session = sessions_.get(token)) return std::move(*session);
  return std::unexpected(core::errors::SessionNotFound{});
}

std::expected<std::shared_ptr<std::atomic<std::uint64_t>>, core::ZevrinDbError> ZevrinDb::database_generation(
    std::string_view token) const {
  return sessions_.shared(token, [](const ActiveSession* session)
                                     -> std::expected<std::shared_ptr<std::atomic<std::uint64_t>>, core::ZevrinDbError> {
    if (session == nullptr) return std::unexpected(core::errors::SessionNotFound{});
    return session->database_generation;
  });
}

}  // namespace zevrindb::sdk
