#include "lib/teardown/orphan_scan.hpp"

#include <string_view>

namespace zevrindb::sdk::teardown {
namespace {

const std::string* string_member(const core::json::JsonValue& info, std::string_view key) {
  if (!info.is_object()) return nullptr;
  const core::json::JsonValue* value = info.as_object().find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

}  // namespace

void LiveEphemeral::add_session(const core::json::JsonValue& info) {
  const std::string* storage_namespace = string_member(info, "storage_namespace");
  if (storage_namespace == nullptr) return;
  const core::json::JsonValue* incognito = info.as_object().find("is_incognito");
  if (incognito != nullptr && incognito->is_bool() && incognito->as_bool()) {
    incognito_namespaces.insert(*storage_namespace);
  }
  if (const std::string* key = string_member(info, "workspace_key"); key != nullptr && is_instance_key(*key)) {
    instance_slots.insert(WorkspaceSlot{*storage_namespace, *key});
  }
}

Orphans find_orphans(const std::vector<std::string>& stored_keys, const LiveEphemeral& live) {
  Orphans orphans;
  for (const std::string& key : stored_keys) {
    const std::string_view text = key;
    const std::size_t first_slash = text.find('/');
    const std::string_view first = text.substr(0, first_slash);
    if (is_incognito_namespace(first) && !live.incognito_namespaces.contains(std::string(first))) {
      orphans.namespaces.emplace(first);
      if (first_slash == std::string_view::npos) orphans.exact_keys.push_back(key);
    }
    if (first_slash == std::string_view::npos) continue;
    const std::string_view rest = text.substr(first_slash + 1);
    const std::size_t second_slash = rest.find('/');
    const std::string_view second = rest.substr(0, second_slash);
    if (!is_instance_key(second)) continue;
    WorkspaceSlot slot{std::string(first), std::string(second)};
    if (live.instance_slots.contains(slot)) continue;
    orphans.instance_slots.insert(std::move(slot));
    if (second_slash == std::string_view::npos) orphans.exact_keys.push_back(key);
  }
  return orphans;
}

}  // namespace zevrindb::sdk::teardown
