#include <mutex>
#include <unordered_set>
#include <vector>

#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/vault.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/storage/vault_storage/sync.hpp"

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
      mcp_clock_(parts.mcp_pairing.clock ? parts.mcp_pairing.clock : core::system_clock()),
      clock_(parts.clock ? std::move(parts.clock) : core::system_clock()),
      mcp_pairing_(parts.mcp_pairing.pairing_ttl_secs, parts.mcp_pairing.challenge_ttl_secs,
                   parts.mcp_pairing.token_idle_ttl_secs, mcp_clock_),
      mcp_activity_(std::move(parts.mcp_activity)),
      storage_sync_progress_(std::make_shared<storage::vault_storage::StorageSyncProgress>()) {
  ai_registry_per_namespace_ = parts.ai_registry_per_namespace;
}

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

ZevrinDb::AIRegistry ZevrinDb::ai_registry_for(std::string_view storage_namespace) const {
  std::shared_lock lock(ai_registry_lock_);
  if (ai_registry_per_namespace_) {
    const auto found = ai_registries_by_namespace_.find(std::string(storage_namespace));
    if (found != ai_registries_by_namespace_.end()) return found->second;
  }
  return ai_registry_;
}

void ZevrinDb::set_ai_registry_for(std::string_view storage_namespace, AIRegistry registry) {
  if (!ai_registry_per_namespace_) {
    set_ai_registry(std::move(registry));
    return;
  }
  AIRegistry old;  // released after the lock
  std::unique_lock lock(ai_registry_lock_);
  AIRegistry& slot = ai_registries_by_namespace_[std::string(storage_namespace)];
  old = std::exchange(slot, std::move(registry));
  lock.unlock();
}

void ZevrinDb::drop_unused_ai_registry_slots() {
  if (!ai_registry_per_namespace_) return;
  std::unordered_set<std::string> live;
  sessions_.for_each([&](const std::string&, const ActiveSession& session) {
    // A session without a namespace of its own is kept to the conservative side.
    live.insert(session_cache_key(session.info).storage_namespace.value_or("shared"));
  });
  std::vector<AIRegistry> dropped;  // released after the lock
  std::unique_lock lock(ai_registry_lock_);
  std::erase_if(ai_registries_by_namespace_, [&](auto& slot) {
    if (live.contains(slot.first)) return false;
    dropped.push_back(std::move(slot.second));
    return true;
  });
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
