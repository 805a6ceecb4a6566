/*
 * Passes each storage call on to the store held in the variant. With none held, reads answer as if
 * the configuration were empty, while changes fail, so that a caller does not take a lost value
 * for a saved one.
 */
#include "zevrin_secrets_manager_core/storage.hpp"

namespace zevrin_secrets_manager_core::storage {
namespace {

ZSMRError no_storage() { return custom_error::storage_error("No storage available when None is type here"); }

}  // namespace

KeyValueStorage* KvStoreType::store() {
  // The pointer refers into the variant itself and is valid only while that store stays in place.
  return std::visit(
      [](auto& held) -> KeyValueStorage* {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>)
          return nullptr;
        else
          return &held;
      },
      store_);
}

// Reuses the visit above; the pointer becomes const again on return, so nothing is modified
// through the cast.
const KeyValueStorage* KvStoreType::store() const { return const_cast<KvStoreType*>(this)->store(); }

std::expected<std::optional<std::string>, ZSMRError> KvStoreType::get(ConfigKeys key) const {
  if (const auto* held = store()) return held->get(key);
  return std::optional<std::string>();
}

std::expected<ConfigMap, ZSMRError> KvStoreType::set(ConfigKeys key, std::string value) {
  if (auto* held = store()) return held->set(key, std::move(value));
  return std::unexpected(no_storage());
}

std::expected<ConfigMap, ZSMRError> KvStoreType::delete_key(ConfigKeys key) {
  if (auto* held = store()) return held->delete_key(key);
  return std::unexpected(no_storage());
}

std::expected<ConfigMap, ZSMRError> KvStoreType::read_storage() const {
  if (const auto* held = store()) return held->read_storage();
  return ConfigMap{};
}

}  // namespace zevrin_secrets_manager_core::storage
