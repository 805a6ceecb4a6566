#pragma once

// Which stored settings end with their session: incognito namespaces ("_i_…")
// and instance workspaces ("inst_…"), and what a session that ends asks of
// storage, decided from its session info.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zevrindb/core/json/value.hpp"

namespace zevrindb::sdk::teardown {

inline constexpr std::string_view kIncognitoPrefix = "_i_";
inline constexpr std::string_view kInstancePrefix = "inst_";

// Byte prefixes, case-sensitive.
inline bool is_incognito_namespace(std::string_view storage_namespace) noexcept {
  return storage_namespace.starts_with(kIncognitoPrefix);
}
inline bool is_instance_key(std::string_view workspace_key) noexcept {
  return workspace_key.starts_with(kInstancePrefix);
}

// A (storage namespace, workspace key) pair: the workspace that the settings
// repository caches for a session.
struct WorkspaceSlot {
  std::string storage_namespace;
  std::string workspace_key;

  friend bool operator==(const WorkspaceSlot&, const WorkspaceSlot&) = default;
};

struct WorkspaceSlotHash {
  std::size_t operator()(const WorkspaceSlot& slot) const noexcept {
    const std::size_t first = std::hash<std::string>{}(slot.storage_namespace);
    return first ^ (std::hash<std::string>{}(slot.workspace_key) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
  }
};

// What storage must do for a session that ended:
struct WipeNamespace {  // an incognito session: its whole namespace goes
  std::string storage_namespace;
};
struct WipeWorkspace {  // an instance connection: its own workspace goes
  WorkspaceSlot slot;
};
struct PersistSlot {  // an ordinary session: its workspace is written (and evicted when unshared)
  WorkspaceSlot slot;
};
using StorageAction = std::variant<std::monostate, WipeNamespace, WipeWorkspace, PersistSlot>;

// Only the JSON value true under "is_incognito" marks an incognito session;
// one takes precedence over an "inst_" key. A missing half of the slot leaves
// nothing to do for that kind.
StorageAction storage_action(const core::json::JsonValue& info, const std::optional<std::string>& storage_namespace,
                             const std::optional<std::string>& workspace_key);

}  // namespace zevrindb::sdk::teardown
