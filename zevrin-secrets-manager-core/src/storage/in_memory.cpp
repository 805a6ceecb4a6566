/*
 * Keeps the configuration in a map in this process, optionally seeded from text. The seed may be
 * JSON or base64 of JSON; create decodes it if it can, and json_to_dict checks every member before
 * a store is built. Changes then work on the map directly and return a copy of it.
 */
#include <nlohmann/json.hpp>

#include "utils/base64.hpp"
#include "utils/utf8.hpp"
#include "zevrin_secrets_manager_core/json_error.hpp"
#include "zevrin_secrets_manager_core/storage.hpp"

namespace zevrin_secrets_manager_core::storage {

InMemoryKeyValueStorage::~InMemoryKeyValueStorage() {
  for (auto& [key, value] : map_) {
    // Growing to the full capacity brings bytes beyond the current length within reach of the
    // wipe, without a reallocation that would leave the old buffer behind.
    value.resize(value.capacity());
    secure_wipe(value.data(), value.size());
  }
}

std::expected<InMemoryKeyValueStorage, ZSMRError> InMemoryKeyValueStorage::create(
    std::optional<std::string_view> config) {
  if (!config) return InMemoryKeyValueStorage();
  using utils::base64::Alphabet;
  using utils::base64::Padding;
  // Padded text is tried first, then unpadded: "e30=" and "e30" both decode to "{}".
  auto decoded = utils::base64::decode(*config, Alphabet::Standard, Padding::RequireCanonical);
  if (!decoded) decoded = utils::base64::decode(*config, Alphabet::Standard, Padding::RequireNone);

  // Text that decodes neither way is taken as JSON itself. A JSON object cannot pass for base64,
  // since "{" is outside the alphabet.
  std::string_view text = *config;
  if (decoded) {
    text = {reinterpret_cast<const char*>(decoded->data()), decoded->size()};
    if (auto bad = utils::utf8_error(text)) {
      return std::unexpected(
          ZSMRError(ZSMRErrorKind::StringConversionError, "Failed to convert decoded bytes to string: " + *bad));
    }
  }
  auto map = json_to_dict(text);
  if (!map) return std::unexpected(map.error());
  return InMemoryKeyValueStorage(std::move(*map));
}

std::expected<ConfigMap, ZSMRError> InMemoryKeyValueStorage::json_to_dict(std::string_view text) {
  // Empty text, which also decodes from an empty seed, stands for an empty object.
  if (text.empty()) text = "{}";
  nlohmann::ordered_json value;
  try {
    value = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(
        custom_error::serialization_error("Failed to parse JSON: " + custom_error::json_error_text(error)));
  }
  if (!value.is_object()) return std::unexpected(custom_error::serialization_error("Expected JSON object"));

  ConfigMap map;
  // Document order: the first offending member is the one reported, and a
  // non-string value is named before an unknown name.
  for (auto& [name, member] : value.items()) {
    if (!member.is_string()) {
      return std::unexpected(custom_error::serialization_error("Expected string value for key: " + name));
    }
    auto key = config_keys::get_enum(name);
    if (!key) return std::unexpected(custom_error::serialization_error("Invalid key in JSON: " + name));
    map[*key] = std::move(member.get_ref<std::string&>());
  }
  return map;
}

// Replaces the whole map instead of merging into it.
std::expected<bool, ZSMRError> InMemoryKeyValueStorage::save_storage(ConfigMap map) {
  map_ = std::move(map);
  return true;
}

std::expected<std::optional<std::string>, ZSMRError> InMemoryKeyValueStorage::get(ConfigKeys key) const {
  auto found = map_.find(key);
  if (found == map_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

std::expected<ConfigMap, ZSMRError> InMemoryKeyValueStorage::set(ConfigKeys key, std::string value) {
  map_[key] = std::move(value);
  return map_;
}

std::expected<ConfigMap, ZSMRError> InMemoryKeyValueStorage::delete_key(ConfigKeys key) {
  // Erasing an absent key changes nothing and still succeeds.
  map_.erase(key);
  return map_;
}

}  // namespace zevrin_secrets_manager_core::storage
