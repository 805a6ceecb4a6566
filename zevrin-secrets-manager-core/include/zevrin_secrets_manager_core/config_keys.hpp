#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zevrin_secrets_manager_core::config_keys {

// The ten keys of a client's configuration, in their declared order.
enum class ConfigKeys : std::uint8_t {
  KeyUrl,
  KeyClientId,
  KeyClientKey,
  KeyAppKey,
  KeyOwnerPublicKey,
  KeyPrivateKey,
  KeyServerPublicKeyId,
  KeyBindingToken,
  KeyBindingKey,
  KeyHostname,
};

inline constexpr std::size_t kConfigKeyCount = 10;

// The JSON name ("clientId"): how the key is written in every JSON form.
std::string_view json_name(ConfigKeys key) noexcept;
// The variant name ("KeyClientId"): what display and debug texts print.
std::string_view variant_name(ConfigKeys key) noexcept;
// The key whose JSON name is exactly `text`.
std::optional<ConfigKeys> get_enum(std::string_view text) noexcept;

inline std::ostream& operator<<(std::ostream& os, ConfigKeys key) { return os << variant_name(key); }

// A JSON string holding the JSON name. Reading an unknown name fails with a
// message that lists the ten names.
void to_json(nlohmann::json& j, ConfigKeys key);
void from_json(const nlohmann::json& j, ConfigKeys& key);

// One value per key; nothing depends on the iteration order.
using ConfigMap = std::map<ConfigKeys, std::string>;

}  // namespace zevrin_secrets_manager_core::config_keys
