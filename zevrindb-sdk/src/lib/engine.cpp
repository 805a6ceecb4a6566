#include <mutex>

#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

ZevrinDb::ZevrinDb(Parts parts)
    : storage_repo_(std::move(parts.storage_repo)),
      secret_store_(std::move(parts.secret_store)),
      vaults_(parts.vaults ? std::move(parts.vaults) : std::make_shared<UnavailableVaults>()),
      ai_registry_(std::move(parts.ai_registry)) {}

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

}  // namespace zevrindb::sdk
