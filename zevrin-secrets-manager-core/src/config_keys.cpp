/*
 * Translates configuration keys between the enum, the names used in JSON and the enumerator names,
 * all from one table indexed by the enum's numeric value. The JSON hooks build on the same
 * lookups, so a stored name and a parsed name can't drift apart.
 */
#include "zevrin_secrets_manager_core/config_keys.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace zevrin_secrets_manager_core::config_keys {
namespace {

struct Names {
  std::string_view json;
  std::string_view variant;
};

// The order must match the ConfigKeys enumerators: json_name and variant_name index by the enum
// value, and get_enum casts the index back. Swapping two rows would silently swap two settings in
// stored data.
constexpr std::array<Names, kConfigKeyCount> kNames{{
    {"url", "KeyUrl"},
    {"clientId", "KeyClientId"},
    {"clientKey", "KeyClientKey"},
    {"appKey", "KeyAppKey"},
    {"appOwnerPublicKey", "KeyOwnerPublicKey"},
    {"privateKey", "KeyPrivateKey"},
    {"serverPublicKeyId", "KeyServerPublicKeyId"},
    {"bat", "KeyBindingToken"},
    {"bindingKey", "KeyBindingKey"},
    {"hostname", "KeyHostname"},
}};

std::string expected_names() {
  std::string out;
  for (const auto& names : kNames) {
    if (!out.empty()) out += ", ";
    out += '`';
    out += names.json;
    out += '`';
  }
  return out;
}

}  // namespace

std::string_view json_name(ConfigKeys key) noexcept { return kNames[static_cast<std::size_t>(key)].json; }
std::string_view variant_name(ConfigKeys key) noexcept { return kNames[static_cast<std::size_t>(key)].variant; }

// Compares the exact JSON name, case included: "url" is found, while "URL" and "KeyUrl" give
// nothing.
std::optional<ConfigKeys> get_enum(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].json == text) return static_cast<ConfigKeys>(i);
  }
  return std::nullopt;
}

void to_json(nlohmann::json& j, ConfigKeys key) { j = std::string(json_name(key)); }

void from_json(const nlohmann::json& j, ConfigKeys& key) {
  if (!j.is_string()) {
    throw nlohmann::json::type_error::create(
        302, std::string("invalid type: ") + j.type_name() + ", expected variant identifier", &j);
  }
  const auto& text = j.get_ref<const std::string&>();
  auto found = get_enum(text);
  if (!found) {
    throw nlohmann::json::other_error::create(
        501, "unknown variant `" + text + "`, expected one of " + expected_names(), &j);
  }
  // Assigned only after both checks, so `key` is unchanged when this throws.
  key = *found;
}

}  // namespace zevrin_secrets_manager_core::config_keys
