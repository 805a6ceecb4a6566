/*
 * Keeps the AI registry that callers fetch, either one for the whole engine or one per storage
 * namespace, as ai_registry_per_namespace decides. Both forms sit behind the same shared lock:
 * readers copy the handle out, writers swap it under exclusive ownership. A replaced handle is
 * moved into a local and let go after the lock is given up, so tearing a registry down does not
 * hold up other callers.
 */
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/engine_state.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/session_services.hpp"

namespace zevrindb::sdk {

AiService::AIRegistry AiService::ai_registry() const {
  std::shared_lock lock(s_.ai_registry_lock);
  return s_.ai_registry;
}

void AiService::set_ai_registry(AIRegistry registry) {
  AIRegistry old;  // released after the lock
  std::unique_lock lock(s_.ai_registry_lock);
  old = std::exchange(s_.ai_registry, std::move(registry));
  lock.unlock();
}

// A namespace with no entry falls back to the engine-wide registry. An entry that holds null is
// returned as null, so a namespace that was cleared does not pick up the engine-wide one.
AiService::AIRegistry AiService::ai_registry_for(std::string_view storage_namespace) const {
  std::shared_lock lock(s_.ai_registry_lock);
  if (s_.ai_registry_per_namespace) {
    const auto found = s_.ai_registries_by_namespace.find(std::string(storage_namespace));
    if (found != s_.ai_registries_by_namespace.end()) return found->second;
  }
  return s_.ai_registry;
}

void AiService::set_ai_registry_for(std::string_view storage_namespace, AIRegistry registry) {
  if (!s_.ai_registry_per_namespace) {
    set_ai_registry(std::move(registry));
    return;
  }
  AIRegistry old;  // released after the lock
  std::unique_lock lock(s_.ai_registry_lock);
  AIRegistry& slot = s_.ai_registries_by_namespace[std::string(storage_namespace)];
  old = std::exchange(slot, std::move(registry));
  lock.unlock();
}

void AiService::drop_unused_ai_registry_slots() {
  if (!s_.ai_registry_per_namespace) return;
  std::unordered_set<std::string> live;
  // The live namespaces are gathered before the exclusive lock is taken, which keeps the walk over
  // the sessions out of the locked section.
  s_.sessions.for_each([&](const std::string&, const ActiveSession& session) {
    // A session without a namespace of its own is kept to the conservative side.
    live.insert(SessionServices::session_cache_key(session.info).storage_namespace.value_or("shared"));
  });
  std::vector<AIRegistry> dropped;  // released after the lock
  std::unique_lock lock(s_.ai_registry_lock);
  std::erase_if(s_.ai_registries_by_namespace, [&](auto& slot) {
    if (live.contains(slot.first)) return false;
    dropped.push_back(std::move(slot.second));
    return true;
  });
  lock.unlock();
}

}  // namespace zevrindb::sdk
