#include "lib/teardown/ephemeral_keys.hpp"

namespace zevrindb::sdk::teardown {

StorageAction storage_action(const core::json::JsonValue& info, const std::optional<std::string>& storage_namespace,
                             const std::optional<std::string>& workspace_key) {
  const core::json::JsonValue* incognito = info.is_object() ? info.as_object().find("is_incognito") : nullptr;
  if (incognito != nullptr && incognito->is_bool() && incognito->as_bool()) {
    if (!storage_namespace) return std::monostate{};
    return WipeNamespace{*storage_namespace};
  }
  if (!storage_namespace || !workspace_key) return std::monostate{};
  WorkspaceSlot slot{*storage_namespace, *workspace_key};
  if (is_instance_key(slot.workspace_key)) return WipeWorkspace{std::move(slot)};
  return PersistSlot{std::move(slot)};
}

}  // namespace zevrindb::sdk::teardown
